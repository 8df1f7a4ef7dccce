import { compareUtf8, groupByAggregate, orderEvents } from "../events/order";
import type { MarketplaceEvent, StockEvent } from "../events/stream-schemas";
import type { LooseEvent } from "../events/upgrade";

export type MarketplaceStatus =
  | "received" | "accepted" | "preparing" | "ready" | "dispatched" | "delivered" | "rejected" | "cancelled";

export const MARKETPLACE_ANOMALIES = {
  unknownSchemaVersion: "UNKNOWN_SCHEMA_VERSION",
  duplicateReceived: "DUPLICATE_RECEIVED",
  orderNotReceived: "ORDER_NOT_RECEIVED",
  eventAfterTerminal: "EVENT_AFTER_TERMINAL",
  acceptNotFromReceived: "ACCEPT_NOT_FROM_RECEIVED",
  rejectNotFromReceived: "REJECT_NOT_FROM_RECEIVED",
  statusBeforeAccept: "STATUS_BEFORE_ACCEPT",
  statusNotForward: "STATUS_NOT_FORWARD",
} as const;
const A = MARKETPLACE_ANOMALIES;

const TERMINAL: ReadonlySet<string> = new Set(["rejected", "cancelled", "delivered"]);
const RANK: Readonly<Record<string, number>> = { accepted: 1, preparing: 2, ready: 3, dispatched: 4, delivered: 5 };
const rank = (s: string) => RANK[s] ?? 0;

export interface MarketplaceOrder {
  aggregateId: string;
  connectionId: string;
  platform: string;
  platformOrderId: string;
  displayNo: string;
  status: MarketplaceStatus;
  items: unknown[];
  totalKurus: number;
  paymentMethod: string;
  paidOnPlatform: boolean;
  deliveryBy: string;
  scheduledFor: string | null;
  acceptDeadlineAt: string | null;
  customerNote: string | null;
  autoAccept: boolean;
  defaultPrepMinutes: number | null;
  receivedAt: string | null;
  checkId: string | null;
  prepMinutes: number | null;
  rejectReason: string | null;
  rejectedBySystem: boolean;
  cancelledBy: string | null;
  unmappedCount: number;
  lastEventAt: string | null;
  appliedEventIds: string[];
  anomalyCodes: string[];
}

function initialOrder(aggregateId: string): MarketplaceOrder {
  return {
    aggregateId,
    connectionId: "",
    platform: "",
    platformOrderId: "",
    displayNo: "",
    status: "received",
    items: [],
    totalKurus: 0,
    paymentMethod: "online",
    paidOnPlatform: false,
    deliveryBy: "platform",
    scheduledFor: null,
    acceptDeadlineAt: null,
    customerNote: null,
    autoAccept: false,
    defaultPrepMinutes: null,
    receivedAt: null,
    checkId: null,
    prepMinutes: null,
    rejectReason: null,
    rejectedBySystem: false,
    cancelledBy: null,
    unmappedCount: 0,
    lastEventAt: null,
    appliedEventIds: [],
    anomalyCodes: [],
  };
}

const str = (v: unknown, fallback: string) => (typeof v === "string" ? v : fallback);
const strOrNull = (v: unknown) => (typeof v === "string" ? v : null);
const numOrNull = (v: unknown) => (typeof v === "number" ? v : null);

function applyReceived(o: MarketplaceOrder, e: LooseEvent): void {
  const p = e.payload;
  const items = Array.isArray(p.items) ? (p.items as Record<string, unknown>[]) : [];
  o.connectionId = str(p.connectionId, "");
  o.platform = str(p.platform, "");
  o.platformOrderId = str(p.platformOrderId, "");
  o.displayNo = str(p.displayNo, "");
  o.items = items;
  o.totalKurus = typeof p.totalKurus === "number" ? p.totalKurus : 0;
  o.paymentMethod = str(p.paymentMethod, "online");
  o.paidOnPlatform = p.paidOnPlatform === true;
  o.deliveryBy = str(p.deliveryBy, "platform");
  o.scheduledFor = strOrNull(p.scheduledFor);
  o.acceptDeadlineAt = strOrNull(p.acceptDeadlineAt);
  o.customerNote = strOrNull(p.customerNote);
  o.autoAccept = p.autoAccept === true;
  o.defaultPrepMinutes = numOrNull(p.defaultPrepMinutes);
  o.receivedAt = e.occurredAt;
  o.unmappedCount = items.filter((i) => i.productId === null).length;
  o.status = "received";
}

/** The refusal code of an event, or null when it applies (and was applied). */
function applyTransition(o: MarketplaceOrder, e: LooseEvent): string | null {
  const p = e.payload;
  if (e.schemaVersion > 1) return A.unknownSchemaVersion;
  if (e.eventType === "marketplace_order_received") {
    if (o.connectionId !== "") return A.duplicateReceived;
    applyReceived(o, e);
    return null;
  }
  if (o.connectionId === "") return A.orderNotReceived;
  if (TERMINAL.has(o.status)) return A.eventAfterTerminal;
  switch (e.eventType) {
    case "marketplace_order_accepted":
      if (o.status !== "received") return A.acceptNotFromReceived;
      o.status = "accepted";
      o.checkId = strOrNull(p.checkId);
      o.prepMinutes = numOrNull(p.prepMinutes);
      return null;
    case "marketplace_order_rejected":
      if (o.status !== "received") return A.rejectNotFromReceived;
      o.status = "rejected";
      o.rejectReason = strOrNull(p.reason);
      o.rejectedBySystem = e.source === "cloud";
      return null;
    case "marketplace_order_status_changed": {
      if (o.status === "received") return A.statusBeforeAccept;
      const next = String(p.status);
      if (rank(next) <= rank(o.status)) return A.statusNotForward;
      o.status = next as MarketplaceStatus;
      return null;
    }
    case "marketplace_order_cancelled":
      o.status = "cancelled";
      o.cancelledBy = strOrNull(p.by);
      return null;
    default:
      return null;
  }
}

export function foldMarketplaceOrder(aggregateId: string, events: readonly MarketplaceEvent[]): MarketplaceOrder {
  const o = initialOrder(aggregateId);
  for (const e of orderEvents<LooseEvent>(events)) {
    if (e.schemaVersion <= 1 && e.eventType === "marketplace_availability_changed") continue;
    const refused = applyTransition(o, e);
    if (refused !== null) {
      o.anomalyCodes.push(`${refused}:${e._id}`);
      continue;
    }
    o.lastEventAt = e.occurredAt;
    o.appliedEventIds.push(e._id);
  }
  return o;
}

/** Every order, newest reception first; an order never received sorts last. */
export function foldMarketplaceOrders(events: readonly MarketplaceEvent[]): MarketplaceOrder[] {
  const groups = groupByAggregate(events.filter((e) => e.eventType !== "marketplace_availability_changed"));
  const orders = [...groups].map(([id, g]) => foldMarketplaceOrder(id, g));
  return orders.sort((a, b) => {
    const x = a.receivedAt ?? "";
    const y = b.receivedAt ?? "";
    return compareUtf8(y, x);
  });
}

/** For each reversed stock receipt, the first reversal in event order; later ones are ignored. */
export function reversedStockReceipts(events: readonly StockEvent[]): Map<string, StockEvent> {
  const index = new Map<string, StockEvent>();
  for (const e of orderEvents(events)) {
    if (e.eventType !== "stock_receipt_reversed") continue;
    const target = e.payload.reversedEventId;
    if (!index.has(target)) index.set(target, e);
  }
  return index;
}
