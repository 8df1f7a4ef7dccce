// Kitchen tickets planned from check events and QR orders: which sends and orders still need a ticket, when a send
// is complete, how lines merge into items and go to printers, and what of a check's tickets failed to dispatch.
import type { CheckProjection } from "../check/projection-types";
import { kitchenDispatchState, type KitchenEventLike } from "../check/kitchen";
import { roundQuantity } from "../money/rounding";
import { orderPrinter, type PrinterWithMission } from "./printer-choice";

export const TICKET_PREFIX = "kitchen-ticket:";
export const EXTRA_ORDER_NOTE = "EK SIPARIS";

/** The key a ticket id stands for: without the prefix and without its printer part. */
export function ticketKey(ticketId: string): string {
  const rest = ticketId.startsWith(TICKET_PREFIX) ? ticketId.slice(TICKET_PREFIX.length) : ticketId;
  const at = rest.indexOf("@");
  return at < 0 ? rest : rest.slice(0, at);
}

const LINE_ID = /^line-(.+)-line-(\d+)$/;
/** The send's attempt id inside a line id "line-{attempt}-line-{n}". */
export const attemptOfLineId = (lineId: string) => LINE_ID.exec(lineId)?.[1] ?? null;

export interface LineEventLike {
  operationId: string;
  eventType: string;
  actorId: string;
  terminalId: string;
  payload: Record<string, unknown>;
}

export interface PlannedItem {
  lineId: string;
  name: string;
  quantity: number;
  note?: string;
  extras?: string[];
  categoryId?: string;
}

export interface PlannedSend {
  items: PlannedItem[];
  owner: string;
  terminalId: string;
  extraOrder: boolean;
}

const text = (v: unknown) => (typeof v === "string" && v !== "" ? v : undefined);
const extraNames = (v: unknown): string[] =>
  Array.isArray(v) ? v.flatMap((e) => (typeof e === "object" && e !== null && typeof (e as { name?: unknown }).name === "string" ? [(e as { name: string }).name] : [])) : [];

/** A send's lines in order, or null while some are still on their way (fewer than the first says it has). */
export function planSend(attemptId: string, events: readonly LineEventLike[], categoryOf: (productId: string) => string | undefined): PlannedSend | null {
  const prefix = `${attemptId}-line-`;
  const lines = events
    .filter((e) => e.eventType === "ticket_line_added" && e.operationId.startsWith(prefix) && /^\d+$/.test(e.operationId.slice(prefix.length)))
    .sort((a, b) => Number(a.operationId.slice(prefix.length)) - Number(b.operationId.slice(prefix.length)));
  const first = lines[0];
  if (first === undefined) return null;
  const count = Number(first.payload.orderLineCount ?? 1);
  if (lines.length < count) return null;
  const items = lines.map((e) => {
    const p = e.payload;
    const item: PlannedItem = { lineId: String(p.lineId), name: String(p.productNameSnapshot ?? ""), quantity: Number(p.quantity ?? 1) };
    const note = text(p.note);
    if (note) item.note = note;
    const extras = extraNames(p.extras);
    if (extras.length > 0) item.extras = extras;
    const cat = typeof p.productId === "string" ? categoryOf(p.productId) : undefined;
    if (cat) item.categoryId = cat;
    return item;
  });
  const opened = events.some((e) => e.operationId === `${attemptId}-open`);
  return { items, owner: first.actorId, terminalId: first.terminalId, extraOrder: !opened };
}

export interface TicketItem {
  lineId: string;
  lineIds?: string[];
  name: string;
  quantity: number;
  note?: string;
  extras?: string[];
}

/** Lines of one name, note and extras become one item with the summed quantity and every line id. */
export function mergeItems(items: readonly PlannedItem[]): TicketItem[] {
  const out: TicketItem[] = [];
  const byKey = new Map<string, TicketItem>();
  for (const i of items) {
    const extras = [...(i.extras ?? [])].sort();
    const key = JSON.stringify([i.name, i.note ?? "", extras]);
    const known = byKey.get(key);
    if (known) {
      known.quantity = roundQuantity(known.quantity + i.quantity);
      known.lineIds = [...(known.lineIds ?? [known.lineId]), i.lineId];
      continue;
    }
    const item: TicketItem = { lineId: i.lineId, name: i.name, quantity: i.quantity };
    if (i.note) item.note = i.note;
    if (extras.length > 0) item.extras = extras;
    byKey.set(key, item);
    out.push(item);
  }
  return out;
}

/** Items by printer: the category's printer when it is a known name, else the first name, else one group without. */
export function groupByPrinter(items: readonly PlannedItem[], printerOfCategory: (id: string) => string | undefined, printers: readonly PrinterWithMission[]) {
  const printerNames = printers.map((p) => p.name);
  const fallback = orderPrinter(printers)?.name;
  const groups = new Map<string | undefined, PlannedItem[]>();
  for (const i of items) {
    const wanted = i.categoryId === undefined ? undefined : printerOfCategory(i.categoryId);
    const printer = wanted !== undefined && printerNames.includes(wanted) ? wanted : fallback;
    groups.set(printer, [...(groups.get(printer) ?? []), i]);
  }
  return [...groups].map(([printer, own]) => ({ printer, items: mergeItems(own) }));
}

export interface TicketLike {
  _id: string;
  checkId: string;
  tableName: string;
  items: readonly { lineId: string; lineIds?: readonly string[]; quantity: number }[];
}
export interface FailedTicket {
  ticketId: string;
  checkId: string;
  tableName: string;
  attempt: number;
  itemCount: number;
  detail?: string;
}

/** What of a ticket is still to cook, given the check's lines (voided units drop out). */
function itemsLeft(t: TicketLike, p: CheckProjection | null): number {
  if (p === null) return roundQuantity(t.items.reduce((s, i) => s + i.quantity, 0));
  const active = new Map(p.lines.map((l) => [l.lineId, l.quantity - l.voidedQuantity]));
  const anyActive = p.lines.length === 0 || p.lines.some((l) => l.quantity - l.voidedQuantity > 0);
  let n = 0;
  for (const i of t.items) {
    const ids = i.lineIds ?? (i.lineId ? [i.lineId] : []);
    if (ids.length === 0) {
      if (anyActive) n += i.quantity;
      continue;
    }
    const known = ids.filter((id) => active.has(id));
    n += known.length === 0 ? i.quantity : Math.min(i.quantity, known.reduce((s, id) => s + active.get(id)!, 0));
  }
  return roundQuantity(n);
}

/** A check's failed dispatches and whether a resend runs; a closed check has none. */
export function failedDispatchSummary(
  p: CheckProjection | null,
  tickets: readonly TicketLike[],
  eventsOf: (ticketId: string) => readonly KitchenEventLike[],
): { failed: FailedTicket[]; resending: boolean } | null {
  if (p?.status === "closed") return null;
  const failed: FailedTicket[] = [];
  let resending = false;
  for (const t of tickets) {
    const itemCount = itemsLeft(t, p);
    if (!(itemCount > 0)) continue;
    const state = kitchenDispatchState(eventsOf(t._id));
    if (state.state === "failed") {
      const f: FailedTicket = { ticketId: t._id, checkId: t.checkId, tableName: t.tableName, attempt: state.attempt, itemCount };
      if (state.detail !== undefined) f.detail = state.detail;
      failed.push(f);
    } else if (state.state === "pending" && state.attempt > 1) {
      resending = true;
    }
  }
  return failed.length === 0 && !resending ? null : { failed, resending };
}

export interface QrOrderLike {
  _id: string;
  checkId: string;
  participantId: string;
  user?: { id: string; name: string };
  items: readonly { lineId: string; productId: string; name: string; quantity: number; note?: string; extras?: readonly { name: string }[]; specName?: string }[];
}

/** A QR order's items: the catalogue's name (else the order's) and its variant, with the product's category. */
export function planQrOrder(order: QrOrderLike, productOf: (id: string) => { name?: string; cat_id?: string } | undefined): PlannedItem[] {
  return order.items.map((i) => {
    const product = productOf(i.productId);
    const base = text(product?.name) ?? i.name;
    const item: PlannedItem = { lineId: i.lineId, name: text(i.specName) ? `${base} ${i.specName}` : base, quantity: i.quantity };
    const note = text(i.note);
    if (note) item.note = note;
    const extras = (i.extras ?? []).map((e) => e.name);
    if (extras.length > 0) item.extras = extras;
    if (product?.cat_id) item.categoryId = product.cat_id;
    return item;
  });
}

export const qrOrderOwner = (o: QrOrderLike) => text(o.user?.name) ?? text(o.participantId) ?? "qr-menu-customer";

export interface KitchenTicketDoc {
  _id: string;
  db_name: "kitchen_tickets";
  type: "kitchen_ticket";
  checkId: string;
  tableName: string;
  source: "POS" | "QR";
  owner: string;
  terminalId?: string;
  orderId?: string;
  participantId?: string;
  note?: string;
  items: TicketItem[];
  printer?: string;
  placedAt: string;
}

export type TicketOrigin =
  | { source: "POS"; attemptId: string; terminalId: string; extraOrder: boolean }
  | { source: "QR"; orderId: string; participantId: string };

/** One ticket per printer group; the id names the printer when there is one. */
export function ticketDocs(o: {
  origin: TicketOrigin;
  checkId: string;
  tableName: string;
  owner: string;
  groups: readonly { printer: string | undefined; items: TicketItem[] }[];
  placedAt: string;
}): KitchenTicketDoc[] {
  const key = o.origin.source === "POS" ? `pos-${o.origin.attemptId}` : `order-${o.origin.orderId}`;
  return o.groups.map((g) => {
    const doc: KitchenTicketDoc = {
      _id: `${TICKET_PREFIX}${key}${g.printer === undefined ? "" : `@${g.printer}`}`,
      db_name: "kitchen_tickets",
      type: "kitchen_ticket",
      checkId: o.checkId,
      tableName: o.tableName,
      source: o.origin.source,
      owner: o.owner,
      items: g.items,
      placedAt: o.placedAt,
    };
    if (o.origin.source === "POS") {
      doc.terminalId = o.origin.terminalId;
      if (o.origin.extraOrder) doc.note = EXTRA_ORDER_NOTE;
    } else {
      doc.orderId = o.origin.orderId;
      doc.participantId = o.origin.participantId;
    }
    if (g.printer !== undefined) doc.printer = g.printer;
    return doc;
  });
}

/** The label a ticket shows for its table: the table's name (else "Masa ?"), with the check's customer. */
export const ticketTableName = (tableName: string | null | undefined, customerName: string | null | undefined) =>
  `${tableName ?? "Masa ?"}${customerName ? ` (${customerName})` : ""}`;
