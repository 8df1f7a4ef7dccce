// QR-menu orders on the register's side: approving one writes its items as lines of the guest's check (every item
// checked first, ids stable so a retry writes nothing twice), cancelling it, closing a failed online payment as
// cash, and order status writes that are kept and retried when they fail after money was taken.
import { reduceCheckEvents } from "../../domain/check/projection";
import type { CheckProjection } from "../../domain/check/projection-types";
import { menuAvailability } from "../../domain/contracts/menu-availability";
import { formatKurus } from "../../domain/money/amounts";
import { checkEvent, failureText, stableOperationId, type CheckEventStore, type Digest } from "../checks";
import { MENU_TEXTS as T } from "./texts";

type Outcome = { ok: true } | { ok: false; error: string };
type Written = { masterWrite: Outcome; localWrite: Outcome };
type Doc = Record<string, unknown> & { _id: string };

export interface QrOrderItem {
  lineId: string;
  productId: string;
  name: string;
  priceKurus: number;
  quantity: number;
  note: string;
  extras: { name: string; priceKurus: number }[];
  specName: string;
  paid?: boolean;
}
export interface QrOrder {
  _id: string;
  checkId: string;
  participantId: string;
  user: { id: string; name: string };
  items: QrOrderItem[];
  status: string;
}
export interface PaymentIntent {
  _id: string;
  checkId: string;
  participantId: string;
  orderIds: string[];
  lineIds: string[];
  lines?: { lineId: string; quantity: number }[];
  amountKurus: number;
  discountKurus: number;
  status: string;
}
interface CatalogueProduct {
  _id: string;
  name: string;
  status: number;
  cat_id?: string;
  tax_value?: number;
  specifies?: { spec_name: string }[];
  extras?: { extra_name: string }[];
}

export interface PendingPort {
  record(kind: "order-status", key: string, payload: Record<string, unknown>, createdAt: string): Promise<unknown>;
  listPending(kind: "order-status"): Promise<{ idempotencyKey: string; payload: Record<string, unknown> }[]>;
  resolve(kind: "order-status", key: string, at: string): Promise<unknown>;
  fail(kind: "order-status", key: string, error: string): Promise<unknown>;
  attachDetail(kind: "order-status", key: string, detail: Record<string, unknown>): Promise<unknown>;
}

export interface MenuOrdersDeps {
  getDoc: (collection: "orders" | "menu_staff_notifications", id: string) => Promise<Doc | null>;
  changeDoc: (collection: "orders" | "menu_staff_notifications", id: string, fn: (d: Doc) => Record<string, unknown> | false) => Promise<Written>;
  catalogue: () => Promise<{ products: readonly CatalogueProduct[]; overrides: readonly Record<string, unknown>[]; tables: readonly { _id: string; name: string }[] }>;
  events: () => CheckEventStore;
  openDayId: () => Promise<string | null>;
  checkout: {
    recordPayment(checkId: string, method: "cash", amount: number, discount: number, dayId: string, actorId: string, attemptId: string): Promise<string | undefined>;
    closeCheck(table: { _id: string; name: string }, p: CheckProjection, actorId: string, attemptId: string): Promise<{ ok: boolean; message: string }>;
    recordTicketClosed(checkId: string, expected: number, paid: number, dayId: string, actorId: string, attemptId: string, fallback?: string): Promise<string | undefined>;
  };
  printReceipt: (checkId: string) => Promise<{ ok: boolean; note: string }>;
  pending: PendingPort;
  digest: Digest;
  terminalId: () => string;
  uuid: () => string;
  nowIso: () => string;
  warn: (text: string, failure?: unknown) => void;
}

export const GUEST = "qr-menu-customer";
export const MAX_STATUS_ATTEMPTS = 20;
export const guestActor = (o: Pick<QrOrder, "participantId" | "user">) => o.participantId || o.user?.id || o.user?.name || GUEST;
export const approvalId = (orderId: string, lineId: string, digest: Digest) => stableOperationId("rorir", [orderId, lineId], digest);
export const cashAttemptId = (intentId: string, digest: Digest) => stableOperationId("pcash", [intentId], digest).slice(0, 40);
const failed = (w: Written) => !w.masterWrite.ok || !w.localWrite.ok;
const joined = (w: Written) => [w.masterWrite, w.localWrite].flatMap((x) => (x.ok ? [] : [x.error])).join("; ");

/** The first item the catalogue refuses, as its text; none when every item passes. */
export function refusedItem(items: readonly QrOrderItem[], products: readonly CatalogueProduct[], overrides: readonly Record<string, unknown>[]): string | null {
  const menu = menuAvailability(products as unknown as Record<string, unknown>[], overrides);
  for (const item of items) {
    const p = products.find((x) => x._id === item.productId);
    if (p === undefined) return T.noProduct(item.productId);
    if (menu.unavailable.has(p._id)) return T.soldOut(p.name);
    if (menu.hidden.has(p._id)) return T.hidden(p.name);
    const specs = p.specifies ?? [];
    if (item.specName && !specs.some((s) => s.spec_name === item.specName)) return T.noSpec(p.name, item.specName);
    if (!item.specName && specs.length > 0) return T.specMissing(p.name);
    const extra = item.extras.find((e) => !(p.extras ?? []).some((x) => x.extra_name === e.name));
    if (extra !== undefined) return T.noExtra(p.name, extra.name);
    if (!Number.isInteger(item.priceKurus) || item.priceKurus < 0) return T.badPrice(p.name);
  }
  return null;
}

export class MenuOrders {
  constructor(private readonly d: MenuOrdersDeps) {}

  private async fold(checkId: string): Promise<CheckProjection | null> {
    const events = await this.d.events().listForAggregate(checkId);
    return events.length === 0 ? null : reduceCheckEvents(events);
  }

  async approveOrder(order: QrOrder): Promise<string> {
    if (!order._id) return T.noId;
    if (order.status !== "WAITING" && order.status !== "READY") return T.notApprovable(order.status);
    if (order.items.length === 0) return T.noItems;
    const dayId = await this.d.openDayId();
    if (dayId === null) return T.noDay;
    const check = await this.fold(order.checkId);
    if (check?.status === "closed") return T.checkClosed;
    if (check !== null && check.businessDayId !== null && check.businessDayId !== dayId) return T.checkOtherDay;
    const { products, overrides } = await this.d.catalogue();
    const refused = refusedItem(order.items, products, overrides);
    if (refused !== null) return refused;
    const actor = guestActor(order);
    for (const item of order.items) {
      const p = products.find((x) => x._id === item.productId)!;
      const operationId = approvalId(order._id, item.lineId, this.d.digest);
      const env = { checkId: order.checkId, businessDayId: dayId, terminalId: this.d.terminalId(), actorId: actor, occurredAt: this.d.nowIso() };
      try {
        await this.d.events().append(
          checkEvent(env, operationId, "ticket_line_added", {
            lineId: item.lineId,
            productId: item.productId,
            productNameSnapshot: item.specName ? `${p.name} ${item.specName}` : p.name,
            unitPrice: item.priceKurus,
            quantity: item.quantity,
            taxRate: p.tax_value ?? 0,
            extras: dedupeExtras(item.extras),
            note: item.note,
          }),
        );
      } catch (e) {
        this.d.warn(T.lineLog(item.lineId), e);
        return failureText(e, T.lineFailed);
      }
    }
    const w = await this.d.changeDoc("orders", order._id, (doc) => ({ ...doc, status: "APPROVED", updatedAt: this.d.nowIso() }));
    if (failed(w)) {
      this.d.warn(T.approvedLog(order._id), joined(w));
      return T.statusAfterLines;
    }
    return T.approved(order.items.length);
  }

  async cancelOrder(order: QrOrder): Promise<string> {
    if (!order._id) return T.noId;
    if (order.status !== "WAITING" && order.status !== "READY") return T.notCancellable(order.status);
    const w = await this.d.changeDoc("orders", order._id, (doc) => ({ ...doc, status: "CANCELED", updatedAt: this.d.nowIso() }));
    if (failed(w)) {
      this.d.warn(T.canceledLog(order._id), joined(w));
      return T.statusFailed;
    }
    return T.cancelled;
  }

  async isClosedAsCash(intent: Pick<PaymentIntent, "_id">): Promise<boolean> {
    return (await this.d.events().getByOperationId(`${cashAttemptId(intent._id, this.d.digest)}-pay`)) !== null;
  }

  async closeAsCash(intent: PaymentIntent): Promise<string> {
    if (intent.status !== "FAILED") return T.notFailed(intent.status);
    const check = await this.fold(intent.checkId);
    if (check === null || check.status !== "open") return T.cashCheckClosed;
    const dayId = check.businessDayId ?? (await this.d.openDayId());
    if (dayId === null) return T.cashNoDay;
    const actor = intent.participantId || GUEST;
    const attempt = cashAttemptId(intent._id, this.d.digest);
    const failure = await this.d.checkout.recordPayment(intent.checkId, "cash", intent.amountKurus, intent.discountKurus, dayId, actor, attempt);
    if (failure !== undefined) {
      this.d.warn(T.cashLog, failure);
      return failure || T.cashFailed;
    }
    // A line the intent paid only in part stays unpaid on the order.
    const active = new Map(check.lines.map((l) => [l.lineId, l.activeQuantity]));
    const partly = new Set((intent.lines ?? []).filter((l) => l.quantity < (active.get(l.lineId) ?? 0)).map((l) => l.lineId));
    const paidLines = intent.lineIds.filter((id) => !partly.has(id));
    if (paidLines.length > 0 || intent.lineIds.length === 0) {
      for (const orderId of intent.orderIds) await this.writeOrderStatus(orderId, "PAYED", paidLines);
    }
    const closePart = await this.closeIfSettled(intent.checkId, dayId, actor, attempt);
    const printed = await this.printPaymentReceipt(intent.checkId);
    return `${formatKurus(intent.amountKurus)} nakit olarak kaydedildi.${closePart}${printed.note}`;
  }

  private async closeIfSettled(checkId: string, dayId: string, actor: string, attempt: string): Promise<string> {
    const after = await this.fold(checkId);
    if (after === null || after.status !== "open" || after.remainingKurus !== 0) return "";
    const table = after.tableId === null ? undefined : (await this.d.catalogue()).tables.find((t) => t._id === after.tableId);
    if (table !== undefined) return ` — ${(await this.d.checkout.closeCheck(table, after, actor, attempt)).message}`;
    if (after.tableId !== null) return "";
    const failure = await this.d.checkout.recordTicketClosed(checkId, after.subtotalKurus, after.paymentTotalKurus, dayId, actor, attempt, T.closeFallback);
    if (failure === undefined) return T.closedPart;
    this.d.warn(T.closeLog, failure);
    return ` (${failure || T.closeFallback})`;
  }

  async printPaymentReceipt(checkId: string): Promise<{ ok: boolean; note: string }> {
    try {
      return await this.d.printReceipt(checkId);
    } catch (e) {
      this.d.warn(T.receiptLog, e);
      return { ok: false, note: ` ${failureText(e, T.receiptFailed)}` };
    }
  }

  /** The status for the whole order, or for its named lines (the status itself once every item is paid). */
  async writeOrderStatus(orderId: string, status: string, lineIds: readonly string[] = []): Promise<boolean> {
    const w = await this.d.changeDoc("orders", orderId, statusChange(status, lineIds, this.d.nowIso()));
    if (!failed(w)) return true;
    const error = joined(w);
    this.d.warn(T.statusRetryLog(status), error);
    const payload: Record<string, unknown> = { orderId, status, attempts: 1, lastError: error };
    if (lineIds.length > 0) payload.lineIds = [...lineIds];
    await this.d.pending.record("order-status", orderId, payload, this.d.nowIso()).catch((e) => this.d.warn(T.recordLog, e));
    return false;
  }

  async retryPendingOrderStatus(): Promise<{ written: number; pending: number; failed: number }> {
    const out = { written: 0, pending: 0, failed: 0 };
    for (const record of await this.d.pending.listPending("order-status")) {
      const p = record.payload;
      const status = typeof p.status === "string" ? p.status : "PAYED";
      const lineIds = Array.isArray(p.lineIds) ? (p.lineIds as string[]) : [];
      const w = await this.d.changeDoc("orders", record.idempotencyKey, statusChange(status, lineIds, this.d.nowIso()));
      try {
        if (!failed(w)) {
          await this.d.pending.resolve("order-status", record.idempotencyKey, this.d.nowIso());
          out.written++;
          continue;
        }
        const attempts = (typeof p.attempts === "number" ? p.attempts : 1) + 1;
        if (attempts >= MAX_STATUS_ATTEMPTS) {
          this.d.warn(T.limitLog, joined(w));
          await this.d.pending.fail("order-status", record.idempotencyKey, T.limitLog);
          out.failed++;
        } else {
          await this.d.pending.attachDetail("order-status", record.idempotencyKey, { attempts, lastError: joined(w) });
          out.pending++;
        }
      } catch (e) {
        this.d.warn(T.updateLog, e);
      }
    }
    return out;
  }
}

/** The order with the status, or with its named lines paid (and the status once every item is paid). */
function statusChange(status: string, lineIds: readonly string[], now: string) {
  const ids = new Set(lineIds);
  return (doc: Doc): Record<string, unknown> | false => {
    if (ids.size === 0) return { ...doc, status, updatedAt: now };
    if (doc.status === "PAYED") return false;
    const items = (doc.items as QrOrderItem[]).map((i) => (ids.has(i.lineId) && i.paid !== true ? { ...i, paid: true } : i));
    return { ...doc, items, ...(items.every((i) => i.paid === true) ? { status } : {}), updatedAt: now };
  };
}

/** Extras of one name count once, with the order's price. */
function dedupeExtras(extras: readonly { name: string; priceKurus: number }[]) {
  const seen = new Set<string>();
  return extras.filter((e) => (seen.has(e.name) ? false : (seen.add(e.name), true))).map((e) => ({ name: e.name, price: e.priceKurus }));
}
