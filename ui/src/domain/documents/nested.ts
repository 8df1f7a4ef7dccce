import { z } from "zod";
import { bool, integer, num, text, text1, timestamp } from "./primitives";
import { lineStatus } from "./enums";

export const checkLine = z.strictObject({
  id: text,
  cat_id: text,
  name: text,
  priceKurus: integer,
  note: text,
  status: lineStatus,
  owner: text,
  timestamp: num,
  tax_value: num,
  barcode: integer,
  barcode_text: text.optional(),
  order_id: text,
  timeout: num.optional(),
  quantity: integer.optional(),
  productId: text.optional(),
  orderId: text.optional(),
});

export const checkPayment = z.strictObject({
  owner: text,
  method: z.enum(["Nakit", "Kart", "Kupon", "İkram"]),
  amountKurus: integer,
  discountKurus: integer,
  timestamp: num,
  payed_products: z.array(checkLine),
});

const priced = z.strictObject({ id: text.optional(), name: text, priceKurus: integer });

export const orderItem = z.strictObject({
  lineId: text,
  productId: text,
  name: text,
  priceKurus: integer,
  quantity: integer.gt(0),
  timestamp: num,
  status: integer,
  owner: text,
  note: text,
  extras: z.array(priced),
  specName: text,
  paid: bool.optional(),
});

export const receiptLine = z.strictObject({
  lineId: text,
  productId: text,
  productNameSnapshot: text,
  unitPriceKurus: integer,
  quantity: num,
  taxRate: num,
  voidedQuantity: num,
  giftedQuantity: num,
  activeQuantity: num,
  extras: z.array(priced),
  note: text.optional(),
  sourceEventId: text,
});

export const printerEntry = z.strictObject({
  name: text,
  type: text,
  note: text,
  device_port: text,
  mission: text,
});

export const groupRights = z.strictObject({
  components: z.strictObject({ store: bool, cashbox: bool, endoftheday: bool, reports: bool, settings: bool }),
  cancelCheck: bool,
  cancelProduct: bool,
  discount: bool,
  payment: bool,
  end: bool,
  moveTable: bool,
  moveProduct: bool,
  giveFree: bool,
  undoPayment: bool,
  acceptOrder: bool,
  reopenCheck: bool,
  refund: bool.optional(),
  changePrice: bool.optional(),
  editCatalog: bool.optional(),
  excel: bool.optional(),
});

export const occupation = z.strictObject({ male: integer, female: integer });

export const CLOSURE_JOURNAL_CAPACITY = 512;
export const closureJournal = z.strictObject({
  entries: z
    .record(text, z.strictObject({ occurred_at: timestamp, amountKurus: integer, applied: bool.optional() }))
    .refine((e) => Object.keys(e).length <= CLOSURE_JOURNAL_CAPACITY, "Kapanış günlüğü kapasitesi aşıldı"),
  watermark: z.strictObject({ occurred_at: timestamp, event_id: text1 }).optional(),
  legacy_untracked: bool.optional(),
});
