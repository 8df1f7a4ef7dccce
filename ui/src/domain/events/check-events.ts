import { z } from "zod";
import { bool, currency, integer, num, posInt, text, text1 } from "../documents/primitives";
import { OPERATION_ID_PATTERN } from "./streams";

export const CHECK_CHANNELS = ["table", "quick", "delivery", "takeaway", "marketplace"] as const;
export const CHECK_PAYMENT_METHODS = ["cash", "card", "coupon", "gift", "marketplace"] as const;
export const checkChannel = z.enum(CHECK_CHANNELS);
const paymentMethod = z.enum(CHECK_PAYMENT_METHODS);

/** Version 1 keeps money in lira (any number), version 2 in whole kuruş. */
function payloads(money: z.ZodNumber) {
  return {
    ticket_opened: z.strictObject({
      tableId: text1,
      ownerId: text1,
      checkNo: text1,
      note: text.optional(),
      customerId: text1.optional(),
      customerName: text1.optional(),
      channel: checkChannel.optional(),
      marketplaceOrderId: text1.optional(),
    }),
    ticket_line_added: z.strictObject({
      lineId: text,
      productId: text,
      productNameSnapshot: text,
      unitPrice: money.min(0),
      quantity: num.gt(0),
      taxRate: num.min(0),
      extras: z.array(z.strictObject({ id: text.optional(), name: text, price: money })).optional(),
      note: text.optional(),
      orderLineCount: posInt.optional(),
    }),
    ticket_line_voided: z.strictObject({
      targetLineEventId: text,
      quantity: num.gt(0),
      reason: text,
      approvedBy: text.optional(),
      prepared: bool.optional(),
    }),
    ticket_line_gifted: z.strictObject({
      targetLineEventId: text,
      quantity: num.gt(0),
      reason: text,
      approvedBy: text,
    }),
    ticket_transferred: z.strictObject({ fromTableId: text1, toTableId: text1, reason: text.optional() }),
    payment_recorded: z.strictObject({
      paymentId: text,
      method: paymentMethod,
      amount: money.gt(0),
      discount: money.min(0),
      tip: money.gt(0).optional(),
    }),
    payment_reversed: z.strictObject({ targetPaymentEventId: text, reason: text, amount: money.gt(0) }),
    ticket_closed: z.strictObject({ expectedTotal: money.min(0), recordedPaymentTotal: money.min(0) }),
    ticket_reopened: z.strictObject({ targetCloseEventId: text, reason: text, approvedBy: text }),
  };
}

export const CHECK_EVENT_TYPES = [
  "ticket_opened",
  "ticket_line_added",
  "ticket_line_voided",
  "ticket_line_gifted",
  "ticket_transferred",
  "payment_recorded",
  "payment_reversed",
  "ticket_closed",
  "ticket_reopened",
] as const;
export type CheckEventType = (typeof CHECK_EVENT_TYPES)[number];

export const checkPayloadsV1 = payloads(num);
export const checkPayloadsV2 = payloads(integer);

const envelope = {
  _id: z.string().startsWith("check-event:"),
  _rev: text1,
  type: z.literal("check_event"),
  db_name: z.literal("check_events"),
  operationId: z.string().regex(OPERATION_ID_PATTERN),
  terminalId: text,
  actorId: text,
  occurredAt: text,
  aggregateId: text1,
  businessDayId: text1,
};
const v2Envelope = { ...envelope, tenantId: text1, locationId: text1, currency };

function variants(version: 1 | 2) {
  const table = version === 1 ? checkPayloadsV1 : checkPayloadsV2;
  return CHECK_EVENT_TYPES.map((t) => {
    const base = version === 1 ? envelope : v2Envelope;
    const channel = version === 1 ? {} : { channel: t === "ticket_opened" ? checkChannel : checkChannel.optional() };
    return z.strictObject({
      ...base,
      ...channel,
      schemaVersion: z.literal(version),
      eventType: z.literal(t),
      payload: table[t],
    });
  });
}

type PayloadTable = ReturnType<typeof payloads>;
type EnvelopeOf<V extends 1 | 2> = V extends 1 ? typeof envelope : typeof v2Envelope;
type ChannelOf<V extends 1 | 2, K extends CheckEventType> = V extends 1
  ? unknown
  : K extends "ticket_opened"
    ? { channel: typeof checkChannel }
    : { channel: z.ZodOptional<typeof checkChannel> };
/** One event type's document of a version, each type beside its own payload. */
type CheckVariant<V extends 1 | 2> = {
  [K in CheckEventType]: z.ZodObject<
    EnvelopeOf<V> & ChannelOf<V, K> & { schemaVersion: z.ZodLiteral<V>; eventType: z.ZodLiteral<K>; payload: PayloadTable[K] },
    z.core.$strict
  >;
}[CheckEventType];

function byType<V extends 1 | 2>(version: V) {
  const [first, ...rest] = variants(version);
  const typed = [first!, ...rest] as unknown as [CheckVariant<V>, ...CheckVariant<V>[]];
  return z.discriminatedUnion("eventType", typed);
}

export const checkEventV1 = byType(1);
export const checkEventV2 = byType(2);
/**
 * A stored check event is valid in either version. Version 2 is tried first: it is what terminals write, and
 * the two versions' `schemaVersion` literals exclude each other, so the order changes no outcome.
 */
export const checkEventSchema = z.union([checkEventV2, checkEventV1]);
export type CheckEventV2 = z.infer<typeof checkEventV2>;
/** A stored check event as validation gives it, in either version: what the folds take. */
export type CheckEvent = z.infer<typeof checkEventSchema>;

/** What a caller hands over before the envelope is completed; payloads in lira as in version 1. */
export const checkEventInputSchema = z.discriminatedUnion(
  "eventType",
  CHECK_EVENT_TYPES.map((t) =>
    z.strictObject({
      operationId: z.string().regex(OPERATION_ID_PATTERN),
      terminalId: text,
      actorId: text,
      aggregateId: text1,
      businessDayId: text1,
      eventType: z.literal(t),
      payload: checkPayloadsV1[t],
    }),
  ) as unknown as [z.ZodObject, ...z.ZodObject[]],
);
