// The register's own records kept in secure and session storage. Every stored text is read through its schema;
// one that is not JSON or does not fit reads as absent, so a damaged record never half-loads.
import { z } from "zod";
import { nonNegInt, text, text1 } from "../documents/primitives";

export const storedDeviceSchema = z.looseObject({
  id: text1,
  locationId: text,
  organizationId: text,
  kind: z.enum(["main", "satellite"]),
  name: text.optional(),
  primaryDeviceId: text.nullable().optional(),
  hubGeneration: nonNegInt.optional(),
});
export type StoredDevice = z.infer<typeof storedDeviceSchema>;

export const platformDeviceRecord = z.object({ device: storedDeviceSchema, rejected: text.optional() });
export type PlatformDeviceRecord = z.infer<typeof platformDeviceRecord>;

export const deviceRoleRecord = z.union([
  z.object({ role: z.literal("primary"), exposeLan: z.boolean() }),
  z.object({ role: z.literal("secondary") }),
]);
export type DeviceRoleRecord = z.infer<typeof deviceRoleRecord>;

export const cloudTargetRecord = z.object({ locationId: text1, url: text1 });
export type CloudTargetRecord = z.infer<typeof cloudTargetRecord>;

export const pendingHandoffRecord = z.object({
  state: text1,
  codeVerifier: text1,
  deviceName: text,
  createdAt: z.number().finite(),
  takeover: z.literal(true).optional(),
  satellite: z.literal(true).optional(),
});
export type PendingHandoff = z.infer<typeof pendingHandoffRecord>;

/** The one codec for stored records: the parsed value, or null for anything that is not a valid record. */
export function readRecord<T>(schema: z.ZodType<T>, stored: string | null | undefined): T | null {
  if (stored === null || stored === undefined) return null;
  let json: unknown;
  try {
    json = JSON.parse(stored);
  } catch {
    return null;
  }
  const parsed = schema.safeParse(json);
  return parsed.success ? parsed.data : null;
}

/** A device counts as the location's current primary when it is a main device no other device replaced. */
export const isCurrentPrimary = (d: StoredDevice): boolean =>
  d.kind === "main" && (d.primaryDeviceId === undefined || d.primaryDeviceId === null || d.primaryDeviceId === d.id);
