// What a primary says of itself (the handshake contract) and of its business day (the state reply), and which of
// two primaries is the superior one.
import { z } from "zod";
import { nonNegInt, text, text1 } from "../documents/primitives";

// A hub that holds no key yet (or no platform enrolment) writes these members as null: null counts as absent,
// or every primary not enrolled with the platform would fail the handshake.
const absentWhenNull = <T extends z.ZodType>(schema: T) =>
  z.preprocess((v) => (v === null ? undefined : v), schema.optional());

export const PRIMARY_NODE = "tezgaro-foundation-primary";

export const hubKeySchema = z.object({ generation: nonNegInt, deviceId: text1 });
export type HubKey = z.infer<typeof hubKeySchema>;

export const handshakeContractSchema = z.object({
  node: z.literal(PRIMARY_NODE),
  dbName: text1,
  protocolVersion: z.union([z.literal(1), z.literal(2)]),
  tenantId: absentWhenNull(text1),
  organizationId: absentWhenNull(text1),
  generation: absentWhenNull(nonNegInt),
  // An empty device id is a hub that has none yet: its handshake holds, without a hub key.
  deviceId: z.preprocess((v) => (v === null || v === "" ? undefined : v), text1.optional()),
  platformDeviceId: absentWhenNull(text1),
  supersededBy: absentWhenNull(hubKeySchema),
});
export type HandshakeContract = z.infer<typeof handshakeContractSchema>;

export const businessDayAuthoritySchema = z.object({
  status: z.enum(["none", "open", "closed"]),
  currentBusinessDayId: text1.nullable(),
  openedAt: text.nullable(),
  closedAt: text.nullable(),
  transitionVersion: nonNegInt,
  primaryGeneration: nonNegInt.nullable(),
});
export type BusinessDayAuthority = z.infer<typeof businessDayAuthoritySchema>;

/** A missing key is lower than a present one; then the lower generation; at equal generations the device ids as text. */
export function compareAuthority(a: HubKey | null | undefined, b: HubKey | null | undefined): number {
  if (!a || !b) return (a ? 1 : 0) - (b ? 1 : 0);
  if (a.generation !== b.generation) return a.generation < b.generation ? -1 : 1;
  return a.deviceId < b.deviceId ? -1 : a.deviceId > b.deviceId ? 1 : 0;
}
