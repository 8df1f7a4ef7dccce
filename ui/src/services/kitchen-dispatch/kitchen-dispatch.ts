// The browser primary's kitchen dispatcher: it writes the kitchen tickets of sends and approved QR orders from the
// read model and prints them, as the native kitchen worker does on a desktop primary. One run at a time over the
// newest snapshot; a key is known once its tickets are stored or written in this run of the application.
import type { CheckProjection } from "../../domain/check/projection-types";
import { kitchenDispatchState, kitchenEventId, type KitchenEventLike } from "../../domain/check/kitchen";
import {
  attemptOfLineId,
  groupByPrinter,
  planQrOrder,
  planSend,
  qrOrderOwner,
  ticketDocs,
  ticketKey,
  ticketTableName,
  type KitchenTicketDoc,
  type LineEventLike,
  type PlannedItem,
  type QrOrderLike,
  type TicketOrigin,
} from "../../domain/orders/kitchen-plan";

export const KITCHEN_DISPATCH_TEXTS = {
  runFailed: "Mutfağa iletim turu tamamlanamadı",
  noPrinters: "Mutfağa iletim: yazıcı listesi okunamadı, tek fiş yazılıyor",
  ticketFailed: (id: string) => `Mutfak ekranı fişi yazılamadı (${id})`,
  printFailed: (id: string) => `Sipariş fişi basılamadı (${id})`,
  eventFailed: (ticketId: string, status: string) => `Mutfağa iletim kaydı yazılamadı (${ticketId} ${status})`,
  unreachable: "yazıcıya ulaşılamadı",
  noneToResend: "Yeniden gönderilecek sipariş fişi yok.",
  resendFailed: "Yeniden gönderme isteği yazılamadı; tekrar deneyin.",
  resent: "Sipariş fişi ana kasaya yeniden gönderildi.",
} as const;

export interface KitchenEventDoc extends KitchenEventLike {
  _id: string;
  ticketId: string;
  checkId: string;
}
export interface StoredTicket extends KitchenTicketDoc {
  _rev?: string;
}
export interface DispatchSnapshot {
  openDayId: string | null;
  projections: readonly CheckProjection[];
  orders: readonly (QrOrderLike & { status: string })[];
  tickets: readonly StoredTicket[];
  events: readonly KitchenEventDoc[];
}

export interface KitchenDispatchDeps {
  checkEvents: (checkId: string) => Promise<readonly LineEventLike[]>;
  catalogue: () => Promise<{
    products: readonly { _id: string; name?: string; cat_id?: string }[];
    categories: readonly { _id: string; printer?: string }[];
    tables: readonly { _id: string; name: string }[];
  }>;
  /** The saved printers, in their stored order. */
  printers: () => Promise<readonly { name: string; mission?: string }[]>;
  /** Throws when it cannot be read: a run never takes an unread setting for "off". */
  autoPrintOrders: () => Promise<boolean>;
  putTicket: (doc: KitchenTicketDoc) => Promise<void>;
  putEvent: (doc: Record<string, unknown>) => Promise<void>;
  printTicket: (doc: KitchenTicketDoc) => Promise<unknown>;
  deviceId: string;
  nowIso: () => string;
  describe: (e: unknown) => string;
  warn: (text: string, failure?: unknown) => void;
  /** Another run after a failed one. */
  retryLater: (run: () => void) => void;
}

const isConflict = (e: unknown) => {
  const o = e as { status?: unknown; name?: unknown; message?: unknown } | null;
  return o?.status === 409 || o?.name === "conflict" || /conflict|409/i.test(String(o?.message ?? e));
};

export class KitchenDispatch {
  private handled = new Set<string>();
  private tried = new Map<string, number>();
  private newest: DispatchSnapshot | null = null;
  private running: Promise<void> | null = null;

  /** When this dispatcher started: a first attempt placed before then is recovered here, one placed since is its writer's. */
  private readonly startedAtMs: number;

  constructor(private readonly d: KitchenDispatchDeps) {
    this.startedAtMs = Date.parse(d.nowIso());
  }

  /** A pending ticket this dispatcher takes on: a resend, or a first attempt left over from before it started. */
  private takesOn(ticket: KitchenTicketDoc, attempt: number): boolean {
    if (attempt <= (this.tried.get(ticket._id) ?? 0)) return false;
    if (attempt > 1) return true;
    const placed = Date.parse(ticket.placedAt);
    return !Number.isFinite(placed) || placed < this.startedAtMs;
  }

  /** Keeps only the newest snapshot; runs one at a time, again while newer ones arrived. */
  dispatch(snapshot: DispatchSnapshot): Promise<void> {
    this.newest = snapshot;
    this.running ??= this.drain().finally(() => (this.running = null));
    return this.running;
  }

  private async drain(): Promise<void> {
    while (this.newest !== null) {
      const s = this.newest;
      this.newest = null;
      try {
        await this.run(s);
      } catch (e) {
        this.d.warn(KITCHEN_DISPATCH_TEXTS.runFailed, e);
        this.d.retryLater(() => void this.dispatch(this.newest ?? s));
      }
    }
  }

  private async run(s: DispatchSnapshot): Promise<void> {
    if (s.openDayId === null) return;
    const checks = s.projections.filter((p) => p.businessDayId === s.openDayId);
    if (checks.length === 0) return;
    const known = new Set([...s.tickets.map((t) => ticketKey(t._id)), ...this.handled]);
    const sends: { check: CheckProjection; attemptId: string }[] = [];
    for (const check of checks) {
      const attempts = new Set(check.lines.flatMap((l) => attemptOfLineId(l.lineId) ?? []));
      for (const attemptId of attempts) if (!known.has(`pos-${attemptId}`)) sends.push({ check, attemptId });
    }
    const byId = new Map(checks.map((c) => [c.checkId, c]));
    const orders = s.orders.filter((o) => {
      const check = byId.get(o.checkId);
      if (!(o.status === "APPROVED" || o.status === "PAYED") || o.items.length === 0 || check === undefined) return false;
      const lines = new Set(check.lines.map((l) => l.lineId));
      return o.items.every((i) => lines.has(i.lineId)) && !known.has(`order-${o._id}`);
    });
    const eventsOf = (id: string) => s.events.filter((e) => e.ticketId === id);
    const retries = s.tickets.filter((t) => {
      if (!byId.has(t.checkId)) return false;
      const state = kitchenDispatchState(eventsOf(t._id));
      return state.state === "pending" && this.takesOn(t, state.attempt);
    });
    if (sends.length === 0 && orders.length === 0 && retries.length === 0) return;

    const catalogue = await this.d.catalogue();
    const autoPrint = await this.d.autoPrintOrders();
    let printers: readonly { name: string; mission?: string }[] = [];
    try {
      printers = await this.d.printers();
    } catch (e) {
      this.d.warn(KITCHEN_DISPATCH_TEXTS.noPrinters, e);
    }
    const categoryOf = (id: string) => catalogue.products.find((p) => p._id === id)?.cat_id;
    const printerOf = (id: string) => catalogue.categories.find((c) => c._id === id)?.printer;
    const tableName = (c: CheckProjection) => ticketTableName(catalogue.tables.find((t) => t._id === c.tableId)?.name, c.customerName);
    const write = async (key: string, check: CheckProjection, origin: TicketOrigin, owner: string, items: PlannedItem[]) => {
      const docs = ticketDocs({ origin, checkId: check.checkId, tableName: tableName(check), owner, groups: groupByPrinter(items, printerOf, printers), placedAt: this.d.nowIso() });
      this.handled.add(key);
      let failed = false;
      const written: KitchenTicketDoc[] = [];
      for (const doc of docs) {
        try {
          await this.d.putTicket(doc);
          written.push(doc);
        } catch (e) {
          // Another register wrote it first and dispatches it: written, and never printed twice.
          if (!isConflict(e)) {
            failed = true;
            this.d.warn(KITCHEN_DISPATCH_TEXTS.ticketFailed(doc._id), e);
          }
        }
      }
      if (failed) this.handled.delete(key);
      for (const doc of written) await this.send(doc, 1, autoPrint);
    };

    for (const { check, attemptId } of sends) {
      const plan = planSend(attemptId, await this.d.checkEvents(check.checkId), categoryOf);
      if (plan === null) continue;
      await write(`pos-${attemptId}`, check, { source: "POS", attemptId, terminalId: plan.terminalId, extraOrder: plan.extraOrder }, plan.owner, plan.items);
    }
    for (const o of orders) {
      const items = planQrOrder(o, (id) => catalogue.products.find((p) => p._id === id));
      await write(`order-${o._id}`, byId.get(o.checkId)!, { source: "QR", orderId: o._id, participantId: o.participantId }, qrOrderOwner(o), items);
    }
    for (const t of retries) {
      const state = kitchenDispatchState(eventsOf(t._id));
      if (state.state === "pending") await this.send(t, state.attempt, autoPrint);
    }
  }

  private async send(ticket: KitchenTicketDoc, attempt: number, autoPrint: boolean): Promise<void> {
    this.tried.set(ticket._id, attempt);
    if (autoPrint) {
      try {
        await this.d.printTicket(ticket);
      } catch (e) {
        this.d.warn(KITCHEN_DISPATCH_TEXTS.printFailed(ticket._id), e);
        const detail = (this.d.describe(e) || KITCHEN_DISPATCH_TEXTS.unreachable).slice(0, 200);
        await this.event(ticket._id, ticket.checkId, "DISPATCH_FAILED", attempt, detail);
        return;
      }
    }
    await this.event(ticket._id, ticket.checkId, "DISPATCHED", attempt);
  }

  private async event(ticketId: string, checkId: string, status: string, attempt: number, detail?: string): Promise<boolean> {
    const doc: Record<string, unknown> = {
      _id: kitchenEventId(ticketId, status, String(attempt)),
      db_name: "kitchen_events",
      type: "kitchen_event",
      ticketId,
      checkId,
      status,
      kitchenDeviceId: this.d.deviceId,
      occurredAt: this.d.nowIso(),
      attempt,
    };
    if (detail !== undefined) doc.detail = detail;
    try {
      await this.d.putEvent(doc);
      return true;
    } catch (e) {
      if (isConflict(e)) return true;
      this.d.warn(KITCHEN_DISPATCH_TEXTS.eventFailed(ticketId, status), e);
      return false;
    }
  }

  /** Asks the primary to print the failed tickets again, each under its failed attempt. */
  async requestResend(failed: readonly { ticketId: string; checkId: string; attempt: number }[]): Promise<{ ok: boolean; message: string }> {
    const T = KITCHEN_DISPATCH_TEXTS;
    if (failed.length === 0) return { ok: false, message: T.noneToResend };
    for (const f of failed) {
      if (!(await this.event(f.ticketId, f.checkId, "RESEND_REQUESTED", f.attempt))) return { ok: false, message: T.resendFailed };
    }
    return { ok: true, message: T.resent };
  }
}
