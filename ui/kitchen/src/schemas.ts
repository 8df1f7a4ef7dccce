// Every reply the app accepts, strict in the member types it reads; other members are ignored.
import { z } from "zod";

z.config({ jitless: true });

const nonEmpty = z.string().min(1);
/** ISO 8601 date-time ending in Z or a numeric offset. */
const dateTime = z.iso.datetime({ offset: true });

export const lanPairingReply = z.object({ token: nonEmpty, deviceId: nonEmpty });

export const lanIdentityReply = z.object({
  deviceId: z.string(),
  name: z.string(),
  locationName: z.string().optional(),
  tenantId: nonEmpty,
});

export const cloudIdentityReply = z.object({
  deviceId: z.string(),
  name: z.string(),
  locationName: z.string().optional(),
});

const cloudDevice = z.object({
  id: z.string().optional(),
  organizationId: z.string().optional(),
  locationId: z.string().nullable().optional(),
  name: z.string().optional(),
  kind: z.literal("kds"),
  platform: z.string().nullable().optional(),
  appVersion: z.string().nullable().optional(),
  status: z.enum(["active", "revoked"]).optional(),
  enrolledAt: z.string().nullable().optional(),
  lastSeenAt: z.string().nullable().optional(),
  revokedAt: z.string().nullable().optional(),
  revokeReason: z.string().nullable().optional(),
});

export const cloudEnrolmentReply = z.object({ token: nonEmpty, device: cloudDevice });

const positive = z.number().gt(0);

export const ticketItem = z.object({
  lineId: z.string(),
  name: z.string(),
  quantity: positive,
  lineIds: z.array(z.string()).min(1).optional(),
  extras: z.array(z.string()).optional(),
  note: z.string().optional(),
  voidedQuantity: positive.optional(),
});

export const ticket = z.object({
  ticketId: z.string(),
  checkId: z.string(),
  tableName: z.string(),
  source: z.enum(["POS", "QR"]),
  owner: z.string(),
  note: z.string().optional(),
  printer: z.string().optional(),
  items: z.array(ticketItem),
  placedAt: dateTime,
  status: z.enum(["NEW", "PREPARING", "READY", "CANCELLED"]),
  statusAt: dateTime.optional(),
});

export const ticketsReply = z.object({ tickets: z.array(ticket), serverTime: dateTime });

export const printersReply = z.object({ printers: z.array(z.string()) });

export const statusChangeReply = z.object({
  ticketId: z.string(),
  status: z.enum(["PREPARING", "READY", "CANCELLED"]),
  idempotent: z.boolean(),
});

export type Ticket = z.infer<typeof ticket>;
export type TicketsReply = z.infer<typeof ticketsReply>;
export type StatusChangeReply = z.infer<typeof statusChangeReply>;
