import { roundHalfUp, roundKurusSum, roundQuantity } from "../money/rounding";
import type { CheckEvent } from "../events/check-events";
import { compareEvents, compareUtf8, hasTextId, orderEvents } from "../events/order";
import { eventKurus, type LooseEvent } from "../events/upgrade";
import {
  CHECK_ANOMALIES as A,
  type CheckProjection,
  type ProjectedExtra,
  type ProjectedLine,
  type ProjectedPayment,
} from "./projection-types";

interface FoldContext {
  p: CheckProjection;
  close: Folded | null;
  subtotal: number;
  paymentSum: number;
  lineByEvent: Map<string, ProjectedLine>;
  paymentByEvent: Map<string, RecordedPayment>;
  reopened: Set<string>;
  transferred: boolean;
}

type Outcome = "applied" | "deferred";

interface RecordedPayment {
  amount: number;
  index: number;
  event: Folded;
}

const str = (v: unknown): string | null => (typeof v === "string" ? v : null);
/** An empty id names nothing: it folds as absent. */
const id = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const textOr = (v: unknown): string => (typeof v === "string" ? v : "");
const numOr0 = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);

/**
 * An event as the fold reads it: stored documents may be of a later version or damaged, and the fold must never
 * fail on data. A payload that is no object reads as an empty one (its event then fails its own rules, as on the
 * native side), a version that is no non-negative integer as none (money in version 1's lira), a type, time or
 * terminal that is no text as the empty text. A sound event is read as it stands, without a copy.
 */
type Folded = LooseEvent;

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const isVersion = (v: unknown): v is number => typeof v === "number" && Number.isInteger(v) && v >= 0;

function asFolded(e: LooseEvent): Folded {
  const sound =
    isRecord(e.payload) &&
    isVersion(e.schemaVersion) &&
    typeof e.eventType === "string" &&
    typeof e.occurredAt === "string" &&
    typeof e.terminalId === "string";
  if (sound) return e;
  return {
    ...e,
    payload: isRecord(e.payload) ? e.payload : {},
    schemaVersion: isVersion(e.schemaVersion) ? e.schemaVersion : 0,
    eventType: textOr(e.eventType),
    occurredAt: textOr(e.occurredAt),
    terminalId: textOr(e.terminalId),
  };
}

function emptyProjection(checkId: string): CheckProjection {
  return {
    checkId,
    tableId: null,
    checkNo: null,
    ownerId: null,
    customerName: null,
    customerId: null,
    channel: null,
    marketplaceOrderId: null,
    businessDayId: null,
    status: "unknown",
    lines: [],
    payments: [],
    subtotalKurus: 0,
    paymentTotalKurus: 0,
    remainingKurus: 0,
    giftTotalKurus: 0,
    discountTotalKurus: 0,
    lastEventAt: null,
    appliedEventIds: [],
    anomalyCodes: [],
  };
}

function recordApplied(ctx: FoldContext, e: Folded): void {
  const p = ctx.p;
  p.appliedEventIds.push(e._id);
  if (p.businessDayId === null) p.businessDayId = id(e.businessDayId);
  const at = e.occurredAt;
  if (at !== "" && (p.lastEventAt === null || compareUtf8(at, p.lastEventAt) > 0)) p.lastEventAt = at;
}

function targetMissing(ctx: FoldContext, e: Folded): string | null {
  const pl = e.payload;
  if (e.eventType === "ticket_line_voided" || e.eventType === "ticket_line_gifted") {
    if (ctx.lineByEvent.has(textOr(pl.targetLineEventId))) return null;
    return e.eventType === "ticket_line_voided" ? A.voidTargetNotFound : A.giftTargetNotFound;
  }
  if (e.eventType === "payment_reversed" && !ctx.paymentByEvent.has(textOr(pl.targetPaymentEventId))) {
    return A.reversalTargetNotFound;
  }
  return null;
}

function applyOpened(ctx: FoldContext, e: Folded): void {
  const p = ctx.p;
  const pl = e.payload;
  if (!ctx.transferred) p.tableId = id(pl.tableId);
  p.checkNo = str(pl.checkNo);
  p.ownerId = str(pl.ownerId);
  p.customerName = str(pl.customerName);
  p.customerId = str(pl.customerId);
  p.marketplaceOrderId = str(pl.marketplaceOrderId);
  p.channel = str(e.channel) ?? str(pl.channel);
  if (p.status === "unknown") {
    p.status = "open";
    ctx.close = null;
  }
}

// Literal shapes rather than spreads: the fold builds one of these per line of every check.
function projectedExtra(x: Record<string, unknown>, schemaVersion: number): ProjectedExtra {
  const name = String(x.name ?? "");
  const priceKurus = eventKurus(schemaVersion, numOr0(x.price));
  return typeof x.id === "string" ? { id: x.id, name, priceKurus } : { name, priceKurus };
}

/** The line with its note, which sits before `sourceEventId` as the read model has always listed it. */
function withNote(line: ProjectedLine, note: string): ProjectedLine {
  const { sourceEventId, ...rest } = line;
  return { ...rest, note, sourceEventId };
}

function applyLineAdded(ctx: FoldContext, e: Folded): void {
  const pl = e.payload;
  const quantity = numOr0(pl.quantity);
  const unit = eventKurus(e.schemaVersion, numOr0(pl.unitPrice));
  if (!(quantity > 0) || unit < 0) {
    ctx.p.anomalyCodes.push(`${A.invalidLinePayload}:${e._id}`);
    return;
  }
  const extras = Array.isArray(pl.extras) ? (pl.extras as Record<string, unknown>[]) : null;
  let line: ProjectedLine = {
    lineId: String(pl.lineId ?? ""),
    productId: String(pl.productId ?? ""),
    productNameSnapshot: String(pl.productNameSnapshot ?? ""),
    unitPriceKurus: unit,
    quantity,
    taxRate: numOr0(pl.taxRate),
    voidedQuantity: 0,
    giftedQuantity: 0,
    activeQuantity: quantity,
    extras: extras === null ? [] : extras.map((x) => projectedExtra(x, e.schemaVersion)),
    sourceEventId: e._id,
  };
  if (typeof pl.note === "string") line = withNote(line, pl.note);
  ctx.p.lines.push(line);
  ctx.lineByEvent.set(e._id, line);
  ctx.subtotal += unit * quantity;
}

function applyVoidOrGift(ctx: FoldContext, e: Folded, gift: boolean): void {
  const line = ctx.lineByEvent.get(textOr(e.payload.targetLineEventId));
  const quantity = numOr0(e.payload.quantity);
  if (line === undefined) return;
  if (!(quantity > 0)) {
    ctx.p.anomalyCodes.push(`${gift ? A.invalidGiftPayload : A.invalidVoidPayload}:${e._id}`);
    return;
  }
  const available = roundQuantity(line.quantity - line.voidedQuantity - line.giftedQuantity);
  if (quantity > available) {
    ctx.p.anomalyCodes.push(`${gift ? A.giftExceedsAvailable : A.voidExceedsAvailable}:${e._id}`);
    return;
  }
  if (gift) line.giftedQuantity = roundQuantity(line.giftedQuantity + quantity);
  else line.voidedQuantity = roundQuantity(line.voidedQuantity + quantity);
  ctx.subtotal -= line.unitPriceKurus * quantity;
}

function applyPayment(ctx: FoldContext, e: Folded): void {
  const pl = e.payload;
  const amount = eventKurus(e.schemaVersion, numOr0(pl.amount));
  if (!(amount > 0)) {
    ctx.p.anomalyCodes.push(`${A.invalidPaymentPayload}:${e._id}`);
    return;
  }
  const tip = eventKurus(e.schemaVersion, numOr0(pl.tip));
  ctx.paymentByEvent.set(e._id, { amount, index: ctx.p.payments.length, event: e });
  const payment: ProjectedPayment = {
    paymentId: String(pl.paymentId ?? ""),
    method: String(pl.method ?? ""),
    amountKurus: amount,
    discountKurus: eventKurus(e.schemaVersion, numOr0(pl.discount)),
    reversed: false,
    sourceEventId: e._id,
  };
  if (tip > 0) payment.tip = { amountKurus: tip, at: e.occurredAt };
  ctx.p.payments.push(payment);
  ctx.paymentSum += amount;
}

function applyReversal(ctx: FoldContext, e: Folded): void {
  const target = ctx.paymentByEvent.get(textOr(e.payload.targetPaymentEventId));
  const payment = target === undefined ? undefined : ctx.p.payments[target.index];
  if (target === undefined || payment === undefined) return;
  if (payment.reversed) {
    ctx.p.anomalyCodes.push(`${A.reversalAlreadyApplied}:${e._id}`);
    return;
  }
  // The target's own amount: a reversal's stated amount may disagree and must not skew the sum.
  payment.reversed = true;
  ctx.paymentSum -= target.amount;
}

function applyEvent(ctx: FoldContext, e: Folded, allowDeferral: boolean): Outcome {
  const missing = targetMissing(ctx, e);
  if (missing !== null && allowDeferral) return "deferred";
  recordApplied(ctx, e);
  if (missing !== null) {
    ctx.p.anomalyCodes.push(`${missing}:${e._id}`);
    return "applied";
  }
  if (e.schemaVersion > 2) {
    ctx.p.anomalyCodes.push(`${A.unknownSchemaVersion}:${e._id}:v${e.schemaVersion}`);
    return "applied";
  }
  switch (e.eventType) {
    case "ticket_opened":
      applyOpened(ctx, e);
      break;
    case "ticket_line_added":
      applyLineAdded(ctx, e);
      break;
    case "ticket_line_voided":
      applyVoidOrGift(ctx, e, false);
      break;
    case "ticket_line_gifted":
      applyVoidOrGift(ctx, e, true);
      break;
    case "ticket_transferred": {
      const to = id(e.payload.toTableId);
      if (to !== null) {
        ctx.p.tableId = to;
        ctx.transferred = true;
      }
      break;
    }
    case "payment_recorded":
      applyPayment(ctx, e);
      break;
    case "payment_reversed":
      applyReversal(ctx, e);
      break;
    case "ticket_closed":
      if (!ctx.reopened.has(e._id)) {
        ctx.p.status = "closed";
        ctx.close = e;
      }
      break;
    case "ticket_reopened":
      break;
    default:
      ctx.p.anomalyCodes.push(`${A.unknownEventType}:${e.eventType}`);
  }
  return "applied";
}

function finishTotals(ctx: FoldContext): void {
  const p = ctx.p;
  let gift = 0;
  for (const line of p.lines) {
    line.activeQuantity = roundQuantity(line.quantity - line.voidedQuantity - line.giftedQuantity);
    gift += line.giftedQuantity * line.unitPriceKurus;
  }
  p.subtotalKurus = roundKurusSum(ctx.subtotal);
  p.paymentTotalKurus = roundHalfUp(ctx.paymentSum);
  p.giftTotalKurus = roundKurusSum(gift);
  let discount = 0;
  for (const x of p.payments) if (!x.reversed) discount += x.discountKurus;
  p.discountTotalKurus = discount;
  p.remainingKurus = p.subtotalKurus - p.paymentTotalKurus - p.discountTotalKurus;
}

function refuteClose(ctx: FoldContext): void {
  const p = ctx.p;
  const close = ctx.close;
  if (p.status !== "closed" || close === null) return;
  const expected = eventKurus(close.schemaVersion, numOr0(close.payload.expectedTotal));
  const recorded = eventKurus(close.schemaVersion, numOr0(close.payload.recordedPaymentTotal));
  let lateCard = 0;
  for (const pay of ctx.paymentByEvent.values()) {
    const payment = p.payments[pay.index];
    if (payment === undefined || payment.reversed || payment.method !== "card") continue;
    if (compareEvents(pay.event, close) > 0) lateCard += payment.amountKurus;
  }
  const refuted =
    recorded + p.discountTotalKurus < expected ||
    expected !== p.subtotalKurus ||
    recorded !== p.paymentTotalKurus - lateCard ||
    p.subtotalKurus > p.paymentTotalKurus + p.discountTotalKurus;
  if (refuted) {
    p.status = "open";
    p.anomalyCodes.push(`${A.closeTotalMismatch}:${close._id}`);
  }
}

/**
 * Folds one check's events in any arrival order into its read model; bad data becomes anomaly codes, and a
 * document without a text `_id` is left out. Only a list with no event to fold is refused.
 */
export function reduceCheckEvents(events: readonly CheckEvent[]): CheckProjection {
  const sorted = orderEvents<LooseEvent>(events).map(asFolded);
  if (sorted.length === 0) throw new Error("reduceCheckEvents: boş event listesi indirgenmez.");
  const checkId = textOr(sorted[0]!.aggregateId);
  const reopened = new Set<string>();
  for (const e of sorted) {
    const target = str(e.payload.targetCloseEventId);
    const known = e.schemaVersion <= 2;
    if (e.aggregateId === checkId && e.eventType === "ticket_reopened" && known && target !== null) reopened.add(target);
  }
  const ctx: FoldContext = {
    p: emptyProjection(checkId),
    close: null,
    subtotal: 0,
    paymentSum: 0,
    lineByEvent: new Map(),
    paymentByEvent: new Map(),
    reopened,
    transferred: false,
  };
  const deferred: Folded[] = [];
  for (const e of sorted) {
    if (e.aggregateId !== checkId) ctx.p.anomalyCodes.push(`${A.foreignAggregate}:${e._id}`);
    else if (applyEvent(ctx, e, true) === "deferred") deferred.push(e);
  }
  for (const e of deferred) applyEvent(ctx, e, false);
  finishTotals(ctx);
  refuteClose(ctx);
  return ctx.p;
}

/** Groups by check in the order each check first appears, then folds each; one bad document loses no check. */
export function reduceManyChecks(events: readonly CheckEvent[]): CheckProjection[] {
  const groups = new Map<string, CheckEvent[]>();
  for (const e of events) {
    if (!hasTextId(e)) continue;
    const key = textOr(e.aggregateId);
    const group = groups.get(key);
    if (group) group.push(e);
    else groups.set(key, [e]);
  }
  return Array.from(groups.values(), (g) => reduceCheckEvents(g));
}
