import type { z } from "zod";

/** A collection's own members: one object, or a union of objects (optionally discriminated on a member). */
export type CollectionFields =
  | { readonly type: string | null; readonly fields: z.ZodRawShape }
  | { readonly type: string | null; readonly variants: readonly z.ZodRawShape[]; readonly discriminator?: string }
  | { readonly type: string | null; readonly schemas: { readonly document: z.ZodType; readonly stored: z.ZodType } };
