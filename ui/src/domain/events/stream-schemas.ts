import { z } from "zod";
import { bool, currency, date, nonNegInt, num, posInt, text, text1 } from "../documents/primitives";
import { saleUnit, stockUnit } from "../documents/enums";
import { OPERATION_ID_PATTERN, STREAMS, type StreamName } from "./streams";

function envelope<S extends StreamName>(stream: S) {
  return {
    _id: z.string().startsWith(STREAMS[stream].prefix),
    _rev: text1,
    type: z.literal(STREAMS[stream].type as (typeof STREAMS)[S]["type"]),
    db_name: z.literal(stream),
    operationId: z.string().regex(OPERATION_ID_PATTERN),
    terminalId: text,
    actorId: text,
    occurredAt: text,
  };
}

type Payloads = Record<string, z.ZodType>;

/** One event type's document: the stream's envelope, the version's own members, the type and its payload. */
type StreamVariant<S extends StreamName, V extends number, A extends z.ZodRawShape, P extends Payloads> = {
  [K in keyof P & string]: z.ZodObject<
    ReturnType<typeof envelope<S>> & A & { schemaVersion: z.ZodLiteral<V>; eventType: z.ZodLiteral<K>; payload: P[K] },
    z.core.$strict
  >;
}[keyof P & string];

/** One strict object per event type, discriminated on `eventType`; typed per event type from the payload table. */
function streamSchema<S extends StreamName, V extends number, A extends z.ZodRawShape, P extends Payloads>(
  stream: S,
  version: V,
  added: A,
  payloads: P,
) {
  const variants = Object.entries(payloads).map(([eventType, payload]) =>
    z.strictObject({
      ...envelope(stream),
      ...added,
      schemaVersion: z.literal(version),
      eventType: z.literal(eventType),
      payload,
    }),
  );
  type Variant = StreamVariant<S, V, A, P>;
  return z.discriminatedUnion("eventType", variants as unknown as [Variant, ...Variant[]]);
}

const dayPayloads = {
  business_day_opened: z.strictObject({ label: text }),
  business_day_closed: z.strictObject({ targetOpenEventId: text, openCheckCount: nonNegInt }),
};
// Version 2 first, as for check events: it is what is written now, and the versions exclude each other.
export const businessDayEventSchema = z.union([
  streamSchema("business_day_events", 2, { tenantId: text1, locationId: text1 }, dayPayloads),
  streamSchema("business_day_events", 1, {}, dayPayloads),
]);

const platform = z.string().regex(/^[a-z][a-z0-9_-]{1,31}$/);
const platformOrderId = text1;
export const marketplacePayloads = {
  marketplace_order_received: z.strictObject({
    connectionId: text1,
    platform,
    platformOrderId,
    displayNo: text1,
    items: z
      .array(
        z.strictObject({
          externalProductId: text1,
          externalName: text1,
          productId: text1.nullable(),
          quantity: num.gt(0),
          unitPriceKurus: nonNegInt,
          options: z
            .array(z.strictObject({ externalOptionId: text1.optional(), name: text1, priceKurus: nonNegInt }))
            .optional(),
          note: text.optional(),
        }),
      )
      .min(1),
    totalKurus: nonNegInt,
    paymentMethod: z.enum(["online", "cash", "card", "meal_card", "other"]),
    paidOnPlatform: bool,
    deliveryBy: z.enum(["platform", "restaurant"]),
    scheduledFor: text.optional(),
    acceptDeadlineAt: text.optional(),
    customerNote: text.optional(),
    autoAccept: bool.optional(),
    defaultPrepMinutes: posInt.optional(),
  }),
  marketplace_order_accepted: z.strictObject({ platform, platformOrderId, checkId: text1, prepMinutes: posInt }),
  marketplace_order_rejected: z.strictObject({
    platform,
    platformOrderId,
    reason: z.enum(["out_of_stock", "busy", "closing", "other"]),
    note: text.optional(),
  }),
  marketplace_order_status_changed: z.strictObject({
    platform,
    platformOrderId,
    status: z.enum(["preparing", "ready", "dispatched", "delivered"]),
  }),
  marketplace_order_cancelled: z.strictObject({
    platform,
    platformOrderId,
    by: z.enum(["platform", "customer", "restaurant"]),
    reason: text.optional(),
  }),
  marketplace_availability_changed: z.strictObject({
    platform,
    scope: z.enum(["store", "product"]),
    externalProductId: text1.optional(),
    productId: text1.optional(),
    open: bool,
    until: text.optional(),
    reason: z.enum(["manual", "hours", "offline"]),
  }),
};
export const marketplaceEventSchema = streamSchema(
  "marketplace_events",
  1,
  { aggregateId: text1, source: z.enum(["device", "cloud"]) },
  marketplacePayloads,
);

const trimmed = (min: number, max: number) => z.string().trim().min(min).max(max);
const quantity = num.gt(0).max(1_000_000);
const rate = num.min(0).max(100);
const stockLine = z.strictObject({
  stockId: text1.nullable(),
  name: trimmed(1, 200),
  quantity,
  unit: stockUnit,
  unitPriceKurus: nonNegInt.nullable(),
  taxRate: rate.nullable(),
});
const receivedHeader = {
  supplier: trimmed(0, 200).nullable(),
  documentNo: trimmed(0, 100).nullable(),
  documentDate: date.nullable(),
  source: z.enum(["invoice_photo", "manual"]),
};
export const stockEventSchema = streamSchema(
  "stock_events",
  2,
  { aggregateId: text1, tenantId: text1, locationId: text1, currency },
  {
    stock_received: z.strictObject({
      ...receivedHeader,
      lines: z.array(stockLine).min(1).max(200),
      note: trimmed(0, 500).nullable(),
    }),
    stock_receipt_reversed: z.strictObject({
      reversedEventId: z.string().startsWith("stock-event:"),
      lines: z.array(stockLine).min(1).max(200),
      reason: trimmed(1, 500),
    }),
  },
);

const retailLine = z.strictObject({ productId: text1, quantity, unit: saleUnit.optional() });
const goodsLine = z.strictObject({
  productId: text1,
  name: trimmed(1, 200),
  quantity,
  unit: saleUnit.optional(),
  unitPriceKurus: nonNegInt.nullable(),
  taxRate: rate.nullable(),
});
const reason = trimmed(1, 500);
export const retailStockEventSchema = streamSchema("retail_stock_events", 1, {}, {
  sale_consumed: z.strictObject({ checkId: text1, lines: z.array(retailLine).min(1).max(500) }),
  sale_returned: z.strictObject({
    checkId: text1,
    reason,
    lines: z.array(retailLine).min(1).max(500),
    refund: z
      .strictObject({
        refundId: z.string().regex(OPERATION_ID_PATTERN),
        originalBusinessDayId: text1.optional(),
        lines: z
          .array(z.strictObject({ productId: text1, quantity, amountKurus: nonNegInt, taxRate: num.min(0) }))
          .min(1)
          .max(500),
        cashKurus: nonNegInt,
        cardKurus: nonNegInt,
      })
      .optional(),
  }),
  stock_adjusted: z.strictObject({
    reason,
    lines: z
      .array(
        z.strictObject({
          productId: text1,
          quantity: num.min(-1_000_000).max(1_000_000).refine((q) => q !== 0, "Düzeltme miktarı sıfır olamaz."),
          unit: saleUnit.optional(),
        }),
      )
      .min(1)
      .max(200),
  }),
  goods_received: z.strictObject({
    ...receivedHeader,
    note: trimmed(0, 500).optional(),
    lines: z.array(goodsLine).min(1).max(200),
  }),
  goods_received_reversed: z.strictObject({
    reversedEventId: z.string().startsWith("retail-stock-event:"),
    lines: z.array(goodsLine).min(1).max(200),
    reason,
  }),
});


export type BusinessDayEvent = z.infer<typeof businessDayEventSchema>;
export type MarketplaceEvent = z.infer<typeof marketplaceEventSchema>;
export type StockEvent = z.infer<typeof stockEventSchema>;
export type RetailStockEvent = z.infer<typeof retailStockEventSchema>;
