// The QR-menu documents the dashboard lists, typed as they are stored: an order with its lines, a payment intent and
// a guest's request to the staff. The readers keep every stored member and give a missing or mistyped one the
// empty value the screen showed for it, so one odd document neither breaks the list nor is left out.
import type { CatalogueLike } from "../../domain/orders/qr-mismatch";
import type { PaymentIntent, QrOrder, QrOrderItem } from "../../services/qr-orders";
import type { DashboardDoc } from "./dashboard-data";

export interface QrOrderDoc extends QrOrder {
  /** When the guest sent it, as milliseconds or an ISO text. */
  readonly timestamp?: number | string;
}
export interface PaymentIntentDoc extends PaymentIntent {
  readonly updatedAt?: number | string;
  readonly failureCode?: string;
}
export interface StaffNotificationDoc {
  readonly _id: string;
  readonly kind: string;
  readonly status: string;
  readonly checkId?: string;
  readonly orderId?: string;
  readonly note?: string;
  readonly createdAt?: number | string;
}

type Members = Readonly<Record<string, unknown>>;
const text = (v: unknown) => (typeof v === "string" ? v : "");
const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const texts = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
const members = (v: unknown): Members => (typeof v === "object" && v !== null && !Array.isArray(v) ? (v as Members) : {});
const time = (v: unknown) => (typeof v === "number" || typeof v === "string" ? v : undefined);
const optional = (v: unknown) => (typeof v === "string" ? v : undefined);

function qrOrderItem(v: unknown): QrOrderItem {
  const i = members(v);
  const extras = Array.isArray(i.extras) ? i.extras.map(members).map((e) => ({ ...e, name: text(e.name), priceKurus: num(e.priceKurus) })) : [];
  return { ...i, lineId: text(i.lineId), productId: text(i.productId), name: text(i.name), priceKurus: num(i.priceKurus), quantity: num(i.quantity), note: text(i.note), extras, specName: text(i.specName) };
}

export function qrOrderDoc(d: DashboardDoc): QrOrderDoc {
  const user = members(d.user);
  return {
    ...d,
    checkId: text(d.checkId),
    participantId: text(d.participantId),
    user: { ...user, id: text(user.id), name: text(user.name) },
    items: Array.isArray(d.items) ? d.items.map(qrOrderItem) : [],
    status: text(d.status),
    timestamp: time(d.timestamp),
  };
}

export function paymentIntentDoc(d: DashboardDoc): PaymentIntentDoc {
  return {
    ...d,
    checkId: text(d.checkId),
    participantId: text(d.participantId),
    orderIds: texts(d.orderIds),
    lineIds: texts(d.lineIds),
    amountKurus: Number(d.amountKurus ?? 0),
    discountKurus: num(d.discountKurus),
    status: text(d.status),
    updatedAt: time(d.updatedAt),
    failureCode: d.failureCode ? String(d.failureCode) : undefined,
  };
}

export function staffNotificationDoc(d: DashboardDoc): StaffNotificationDoc {
  return { ...d, kind: text(d.kind), status: text(d.status), checkId: optional(d.checkId), orderId: optional(d.orderId), note: optional(d.note), createdAt: time(d.createdAt) };
}

/** A menu product as the order cards compare a guest's prices with it. */
export function catalogueProduct(d: DashboardDoc): CatalogueLike {
  const rows = (v: unknown) => (Array.isArray(v) ? v.map(members) : undefined);
  return {
    _id: d._id,
    priceKurus: num(d.priceKurus),
    specifies: rows(d.specifies)?.map((s) => ({ spec_name: text(s.spec_name), spec_price_kurus: num(s.spec_price_kurus) })),
    extras: rows(d.extras)?.map((e) => ({ extra_name: text(e.extra_name), extra_price_kurus: num(e.extra_price_kurus) })),
  };
}
