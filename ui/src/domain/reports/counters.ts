// The running report counters of one check, counted exactly as the primary's counters worker counts them: the
// two must agree on every check, so a day counted here and on the native side gives the same `report:` cells.
import { reduceCheckEvents } from "../check/projection";
import type { CheckEvent } from "../events/check-events";
import { compareEvents, hasTextId, orderEvents } from "../events/order";
import { eventKurus, type LooseEvent } from "../events/upgrade";
import { lineAmount } from "../money/amounts";
import { CHECK_ANOMALIES } from "../check/projection-types";

export interface CounterCells {
  count: number;
  amountKurus: number;
  weekly_kurus: number[];
  weekly_count: number[];
  monthly_kurus: number[];
  monthly_count: number[];
}

export const zeroCells = (): CounterCells => ({
  count: 0,
  amountKurus: 0,
  weekly_kurus: Array(7).fill(0),
  weekly_count: Array(7).fill(0),
  monthly_kurus: Array(12).fill(0),
  monthly_count: Array(12).fill(0),
});

/** The payment methods counted as "Store" subjects, by their label. */
export const METHOD_LABELS: Readonly<Record<string, string>> = {
  cash: "Nakit",
  card: "Kart",
  coupon: "Kupon",
  gift: "İkram",
  marketplace: "Pazaryeri",
};

export type ReportType = "Product" | "Table" | "User" | "Store";

export interface CounterRecord {
  type: ReportType;
  connectionId: string;
  description: string;
  cells: CounterCells;
}

export interface CheckCounters {
  /** By `reportKey(type, connectionId)`. */
  reports: Map<string, CounterRecord>;
  /** Units sold by product (voids of unprepared dishes taken off). */
  productUnits: Map<string, number>;
}

export const reportKey = (type: string, connectionId: string): string => `${type}\u0000${connectionId}`;

const RFC3339 = /^\d{4}-\d{2}-\d{2}[Tt ]\d{2}:\d{2}:\d{2}(\.\d+)?([Zz]|[+-]\d{2}:\d{2})$/;

/** The local weekday and month of an event time; none for a text that is no RFC 3339 time. */
export function localSlots(time: string): { weekday: number; month: number } | null {
  if (!RFC3339.test(time)) return null;
  const ms = Date.parse(time.replace(" ", "T"));
  if (!Number.isFinite(ms)) return null;
  const d = new Date(ms);
  return { weekday: d.getDay(), month: d.getMonth() };
}

/** Adds (amount, count) at a time: to the totals, and to that time's local weekday and month. */
export function addToCells(cells: CounterCells, time: string, amount: number, count: number): void {
  cells.count += count;
  cells.amountKurus += amount;
  const slots = localSlots(time);
  if (slots === null) return;
  cells.weekly_kurus[slots.weekday]! += amount;
  cells.weekly_count[slots.weekday]! += count;
  cells.monthly_kurus[slots.month]! += amount;
  cells.monthly_count[slots.month]! += count;
}

export function addCells(into: CounterCells, other: CounterCells): void {
  into.count += other.count;
  into.amountKurus += other.amountKurus;
  for (let i = 0; i < 7; i++) {
    into.weekly_kurus[i]! += other.weekly_kurus[i]!;
    into.weekly_count[i]! += other.weekly_count[i]!;
  }
  for (let i = 0; i < 12; i++) {
    into.monthly_kurus[i]! += other.monthly_kurus[i]!;
    into.monthly_count[i]! += other.monthly_count[i]!;
  }
}

export const sameCells = (a: CounterCells, b: CounterCells): boolean =>
  a.count === b.count &&
  a.amountKurus === b.amountKurus &&
  a.weekly_kurus.every((v, i) => v === b.weekly_kurus[i]) &&
  a.weekly_count.every((v, i) => v === b.weekly_count[i]) &&
  a.monthly_kurus.every((v, i) => v === b.monthly_kurus[i]) &&
  a.monthly_count.every((v, i) => v === b.monthly_count[i]);

const str = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const payloadOf = (e: LooseEvent): Record<string, unknown> | null =>
  typeof e.payload === "object" && e.payload !== null && !Array.isArray(e.payload) ? e.payload : null;
const kurusOf = (e: LooseEvent, v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? eventKurus(e.schemaVersion, v) : 0);

/** "{attempt}-line-{index}": the order a line was sent in, and its index. */
function orderLine(operationId: string): { order: string; index: string } | null {
  const at = operationId.lastIndexOf("-line-");
  if (at <= 0) return null;
  const index = operationId.slice(at + 6);
  return /^\d+$/.test(index) ? { order: operationId.slice(0, at), index } : null;
}

const roundAway = (q: number): number => Math.sign(q) * Math.round(Math.abs(q)) + 0;

/** Folds that leave a check uncountable for its table: a void, gift or reversal whose target never came. */
const MISSING_TARGET = [CHECK_ANOMALIES.voidTargetNotFound, CHECK_ANOMALIES.giftTargetNotFound, CHECK_ANOMALIES.reversalTargetNotFound].map(
  (c) => `${c}:`,
);

export function checkCounters(events: readonly CheckEvent[]): CheckCounters {
  const sorted = orderEvents<LooseEvent>((events as readonly unknown[]).filter(hasTextId) as LooseEvent[]);
  const byId = new Map(sorted.map((e) => [e._id, e]));
  const reports = new Map<string, CounterRecord>();
  const productUnits = new Map<string, number>();
  const add = (type: ReportType, id: string, description: string, time: string, amount: number, count: number) => {
    const key = reportKey(type, id);
    let r = reports.get(key);
    if (!r) reports.set(key, (r = { type, connectionId: id, description, cells: zeroCells() }));
    addToCells(r.cells, time, amount, count);
  };
  const units = (product: string, q: number) => productUnits.set(product, (productUnits.get(product) ?? 0) + q);
  const orders = new Map<string, { actor: string; time: string; amount: number; counted: boolean }>();
  const time = (e: LooseEvent) => str(e.occurredAt) ?? "";
  const target = (e: LooseEvent, member: string, type: string) => {
    const id = str(payloadOf(e)?.[member]);
    const found = id === null ? undefined : byId.get(id);
    return found !== undefined && found.eventType === type ? found : null;
  };

  for (const e of sorted) {
    const p = payloadOf(e);
    if (p === null) continue;
    if (e.eventType === "payment_recorded") {
      const label = METHOD_LABELS[str(p.method) ?? ""];
      if (label) add("Store", label, label, time(e), kurusOf(e, p.amount), 1);
    } else if (e.eventType === "ticket_line_added") {
      const product = str(p.productId);
      if (product === null) continue;
      const quantity = num(p.quantity);
      units(product, quantity);
      const line = orderLine(str(e.operationId) ?? "");
      if (line === null) continue;
      const amount = lineAmount(kurusOf(e, p.unitPrice), quantity);
      add("Product", product, str(p.productNameSnapshot) ?? product, time(e), amount, roundAway(quantity));
      let order = orders.get(line.order);
      if (!order) orders.set(line.order, (order = { actor: str(e.actorId) ?? "", time: time(e), amount: 0, counted: false }));
      order.amount += amount;
      if (line.index === "0") order.counted = true;
    }
  }

  const reversed = new Set<string>();
  const taken = new Map<string, { voided: number; gifted: number }>();
  for (const e of sorted) {
    if (e.eventType === "payment_reversed") {
      const payment = target(e, "targetPaymentEventId", "payment_recorded");
      if (payment === null || reversed.has(payment._id)) continue;
      reversed.add(payment._id);
      const label = METHOD_LABELS[str(payloadOf(payment)?.method) ?? ""];
      if (label) add("Store", label, label, time(e), -kurusOf(payment, payloadOf(payment)?.amount), -1);
    } else if (e.eventType === "ticket_line_voided" || e.eventType === "ticket_line_gifted") {
      const line = target(e, "targetLineEventId", "ticket_line_added");
      if (line === null) continue;
      const t = taken.get(line._id) ?? { voided: 0, gifted: 0 };
      taken.set(line._id, t);
      const available = Math.max(0, num(payloadOf(line)?.quantity) - t.voided - t.gifted);
      const applied = Math.min(available, Math.max(0, num(payloadOf(e)?.quantity)));
      if (!(applied > 0)) continue;
      if (e.eventType === "ticket_line_gifted") {
        t.gifted += applied;
        continue;
      }
      t.voided += applied;
      // A dish already prepared was still sold: its units stay.
      if (payloadOf(e)?.prepared === true) continue;
      const product = str(payloadOf(line)?.productId);
      if (product !== null) units(product, -applied);
    }
  }

  for (const [, o] of [...orders].sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0))) {
    add("User", o.actor, o.actor, o.time, o.amount, o.counted ? 1 : 0);
  }
  tableClose(sorted, byId, add);
  return { reports, productUnits };
}

/** A check closed, reopened and closed again counts once for its table, by its last counted close. */
function tableClose(
  sorted: readonly LooseEvent[],
  byId: ReadonlyMap<string, LooseEvent>,
  add: (type: ReportType, id: string, description: string, time: string, amount: number, count: number) => void,
): void {
  let last: { close: LooseEvent; table: string; subtotal: number } | null = null;
  for (const close of sorted) {
    if (close.eventType !== "ticket_closed") continue;
    const reopen = sorted.find((e) => e.eventType === "ticket_reopened" && str(payloadOf(e)?.targetCloseEventId) === close._id);
    const scope = reopen === undefined ? sorted : sorted.filter((e) => compareEvents(e, reopen) < 0);
    if (scope.length === 0) continue;
    const check = reduceCheckEvents(scope as CheckEvent[]);
    if (check.status !== "closed" || check.tableId === null) continue;
    if (check.lines.length === 0 && check.payments.length === 0) continue;
    if (check.anomalyCodes.some((c) => MISSING_TARGET.some((m) => c.startsWith(m)))) continue;
    const lastClose = [...check.appliedEventIds].reverse().find((id) => byId.get(id)?.eventType === "ticket_closed");
    if (lastClose !== close._id) continue;
    last = { close, table: check.tableId, subtotal: check.subtotalKurus };
  }
  if (last !== null) add("Table", last.table, last.table, str(last.close.occurredAt) ?? "", last.subtotal, 1);
}

/** `report:{type}:{id}` with every byte of the id but the unreserved ones percent-encoded in capitals. */
export function reportDocId(type: string, connectionId: string): string {
  return `report:${type}:${encodeURIComponent(connectionId)}`;
}

/**
 * `weekly_reset_at`: the local midnight that began this week's Monday, as UTC text with milliseconds and "Z".
 * When that midnight was skipped by a clock change, the present time; when it came twice, the earlier instant.
 */
export function weekStartUtc(nowMs: number): string {
  const now = new Date(nowMs);
  const back = (now.getDay() + 6) % 7;
  const monday = new Date(now.getFullYear(), now.getMonth(), now.getDate() - back, 0, 0, 0, 0);
  // A skipped midnight is moved forward by the engine: then the day starts later than midnight.
  if (monday.getHours() !== 0 || monday.getMinutes() !== 0) return new Date(nowMs).toISOString();
  return monday.toISOString();
}
