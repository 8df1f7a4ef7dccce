import type { z } from "zod";

/** A collection's own members: one object, or a union of objects (optionally discriminated on a member). */
export type CollectionFields =
  | { type: string | null; fields: z.ZodRawShape }
  | { type: string | null; variants: z.ZodRawShape[]; discriminator?: string }
  | { type: string | null; schemas: { document: z.ZodType; stored: z.ZodType } };
