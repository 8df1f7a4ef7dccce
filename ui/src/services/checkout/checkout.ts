// Settling a check: payments (a card charged on the terminal first when one is set up), the close that every
// register writes alike for the same state, and the discard of an empty check. Checks run in a fixed order, so
// that the first thing wrong is the one the screen names.
import { reduceCheckEvents } from "../../domain/check/projection";
import type { CheckProjection } from "../../domain/check/projection-types";
import type { CheckEvent } from "../../domain/events/check-events";
import {
  checkEvent,
  checkOperationIds,
  closeOperationId,
  failureText,
  paymentIdOf,
  type CheckServiceDeps,
  type EventEnvelope,
} from "../checks";
import { allocateCharge, itemiseCheck, type ChargeItem } from "./card-items";
import { CHECKOUT_TEXTS as T } from "./texts";

export type CardMode = "device" | "record";
export type PaymentMethod = "cash" | "card" | "coupon" | "gift" | "marketplace";

export interface ChargeRequest {
  amountKurus: number;
  checkId: string;
  no: number;
  idempotencyKey: string;
  items: ChargeItem[];
  subtotalKurus: number;
  discountKurus: number;
  driverId: "inpos";
  tableLabel: string;
  settlement: { checkId: string; attemptId: string; businessDayId: string; actorId: string; amountKurus: number; discountKurus: number };
}
export interface ChargeAnswer {
  status: string;
  reason?: string;
}
export type CardPaymentHandler = (request: ChargeRequest) => Promise<ChargeAnswer>;
export interface CashDrawer {
  kickCashDrawer(): Promise<unknown>;
}

export interface CheckoutDeps extends CheckServiceDeps {
  /** Whether the payment terminal's settings are enabled. */
  terminalEnabled: () => boolean;
  /** Reads the payment-terminal settings again before a card payment. */
  refreshTerminalSettings?: () => Promise<void>;
  /** The Turkish text of a terminal status code. */
  terminalText: (code: string) => string;
}

export interface CheckoutTable {
  _id: string;
  name: string;
}
export type TextResult = { ok: boolean; message: string };
export interface ReconciledCardPayment {
  attemptId: string;
  businessDayId: string;
  checkId: string;
  amountKurus: number;
  discountKurus: number;
  actorId: string;
}
export type ReconcileResult = { ok: true; overpaid?: "closed_check" | "exceeds_remaining" } | { ok: false; reason: string; detail?: string };

const UNRESOLVED = /^(VOID|GIFT|REVERSAL)_TARGET_NOT_FOUND:/;

const refuse = (message: string): TextResult => ({ ok: false, message });

function sequenceOf(checkNo: string | null): number {
  const tail = checkNo?.slice(checkNo.lastIndexOf("-") + 1) ?? "";
  return /^\d+$/.test(tail) ? Number(tail) : 0;
}

/** The latest applied event of one of the types, by the fold's own order. */
function latestApplied(p: CheckProjection, events: readonly CheckEvent[], types: readonly string[]): CheckEvent | null {
  const byId = new Map(events.map((e) => [e._id, e]));
  for (let i = p.appliedEventIds.length - 1; i >= 0; i--) {
    const e = byId.get(p.appliedEventIds[i]!);
    if (e && types.includes(e.eventType)) return e;
  }
  return null;
}

class Refusal extends Error {}

export class Checkout {
  private handler: CardPaymentHandler | null = null;
  private cardRecorded: ((idempotencyKey: string) => void) | null = null;
  private drawer: CashDrawer | null = null;

  constructor(private readonly d: CheckoutDeps) {}

  setCardPaymentHandler(handler: CardPaymentHandler | null): void {
    this.handler = handler;
  }

  /** Told once the payment of a charged card is on its check, so the charge's journal entry can close. */
  setCardPaymentRecorded(listener: ((idempotencyKey: string) => void) | null): void {
    this.cardRecorded = listener;
  }

  setCashDrawer(drawer: CashDrawer | null): void {
    this.drawer = drawer;
  }

  cardPaymentMode(): CardMode {
    return this.d.terminalEnabled() ? "device" : "record";
  }

  private env(checkId: string, businessDayId: string, actorId: string): EventEnvelope {
    return { checkId, businessDayId, terminalId: this.d.terminalId(), actorId, occurredAt: this.d.clock.nowIso() };
  }

  private paymentEvent(checkId: string, dayId: string, actorId: string, attemptId: string, method: string, amount: number, discount: number, tip?: number) {
    const payload: Record<string, unknown> = { paymentId: paymentIdOf(attemptId), method, amount, discount };
    if (tip !== undefined && tip > 0) payload.tip = tip;
    return checkEvent(this.env(checkId, dayId, actorId), checkOperationIds.pay(attemptId), "payment_recorded", payload);
  }

  async recordCheckPayment(
    table: CheckoutTable | null,
    projection: CheckProjection,
    method: PaymentMethod,
    amount: number,
    discount: number,
    actorId: string,
    attemptId: string,
    tip?: number,
    expectedCardMode?: CardMode,
  ): Promise<TextResult> {
    const no = projection.checkNo;
    // A tip of 0 is how callers say "no tip".
    const hasTip = tip !== undefined && tip !== 0;
    if (hasTip && (method !== "cash" || !(tip > 0))) return refuse(T.tipRule);
    if (!(amount > 0)) return refuse(T.amountPositive);
    if (discount < 0) return refuse(T.discountNegative);
    let dayId: string | null;
    let events: CheckEvent[];
    let earlier: CheckEvent | null;
    try {
      dayId = await this.d.openDayId();
      if (dayId === null) return refuse(T.payNoDay);
      events = await this.d.events().listForAggregate(projection.checkId);
      if (events.length === 0) return refuse(T.notFound);
      earlier = await this.d.events().getByOperationId(checkOperationIds.pay(attemptId));
    } catch (e) {
      this.d.log.warn(`[checkout] ödeme için hesap okunamadı (${projection.checkId})`, e);
      return refuse(failureText(e, T.payFallback(no)));
    }
    const fold = reduceCheckEvents(events);
    if (fold.status !== "open") return refuse(T.payClosed(no));
    if (fold.businessDayId !== null && fold.businessDayId !== dayId) return refuse(T.closedDay(no));
    const remaining = Math.max(0, fold.remainingKurus);
    if (earlier === null && amount + discount > remaining) return refuse(T.exceeds(no, remaining));
    const paymentDay = fold.businessDayId ?? dayId;
    let charged = false;
    if (method === "card") {
      await this.d.refreshTerminalSettings?.();
      const mode = this.cardPaymentMode();
      if (expectedCardMode !== undefined && expectedCardMode !== mode) return refuse(T.modeChanged);
      if (mode === "device" && earlier === null) {
        const charge = await this.chargeCard(table, fold, amount, discount, attemptId, paymentDay, actorId);
        if (charge !== null) return refuse(T.cardFailed(no, charge));
        charged = true;
      }
    }
    let alreadyRecorded: boolean;
    try {
      const event = this.paymentEvent(fold.checkId, paymentDay, actorId, attemptId, method, amount, discount, hasTip ? tip : undefined);
      ({ alreadyRecorded } = await this.d.events().append(event));
    } catch (e) {
      this.d.log.warn(`[checkout] ödeme yazılamadı (${fold.checkId})`, e);
      return refuse(failureText(e, T.payWriteFailed(no)));
    }
    if (charged) this.cardRecorded?.(`${fold.checkId}:${attemptId}`);
    if (method === "cash" && earlier === null && !alreadyRecorded) await this.kickDrawer();
    return { ok: true, message: T.recorded(amount, method) };
  }

  private async kickDrawer(): Promise<void> {
    if (this.drawer === null) return;
    try {
      await this.drawer.kickCashDrawer();
    } catch (e) {
      this.d.log.warn("[checkout.cash_drawer] kasa çekmecesi açılamadı", e);
    }
  }

  /** None when the terminal approved the charge, else the reason's text. */
  private async chargeCard(
    table: CheckoutTable | null,
    p: CheckProjection,
    amount: number,
    discount: number,
    attemptId: string,
    businessDayId: string,
    actorId: string,
  ): Promise<string | null> {
    if (this.handler === null) return T.noHandler;
    const list = discount > 0 || amount >= p.remainingKurus ? itemiseCheck(p, amount) : allocateCharge(p, amount, table?.name ?? null);
    const discountKurus = list.discountKurus > 0 ? list.discountKurus : discount;
    const request: ChargeRequest = {
      amountKurus: amount,
      checkId: p.checkId,
      no: sequenceOf(p.checkNo),
      idempotencyKey: `${p.checkId}:${attemptId}`,
      items: list.items,
      subtotalKurus: list.subtotalKurus,
      discountKurus,
      driverId: "inpos",
      tableLabel: table?.name ?? "",
      settlement: { checkId: p.checkId, attemptId, businessDayId, actorId, amountKurus: amount, discountKurus: discount },
    };
    let answer: ChargeAnswer;
    try {
      answer = await this.handler(request);
    } catch (e) {
      this.d.log.warn("[checkout] Terminal ödemesi", e);
      return failureText(e, T.terminalFallback);
    }
    if (answer.status === "approved") return null;
    this.d.log.warn(`[checkout] Terminal ödemesi (${answer.status})`);
    return this.d.terminalText(answer.status === "error" ? (answer.reason ?? "error") : answer.status);
  }

  async recordPayment(
    checkId: string,
    method: PaymentMethod,
    amount: number,
    discount: number,
    businessDayId: string,
    actorId: string,
    attemptId: string,
  ): Promise<string | undefined> {
    try {
      await this.d.events().append(this.paymentEvent(checkId, businessDayId, actorId, attemptId, method, amount, discount));
      return undefined;
    } catch (e) {
      this.d.log.warn(`[checkout] ödeme yazılamadı (${checkId})`, e);
      return failureText(e, T.payWriteFailed(null));
    }
  }

  async recordTicketClosed(
    checkId: string,
    expectedTotal: number,
    recordedPaymentTotal: number,
    businessDayId: string,
    actorId: string,
    attemptId: string,
    fallback: string = T.closeFallback(null),
  ): Promise<string | undefined> {
    try {
      const payload = { expectedTotal, recordedPaymentTotal };
      await this.d.events().append(checkEvent(this.env(checkId, businessDayId, actorId), checkOperationIds.close(attemptId), "ticket_closed", payload));
      return undefined;
    } catch (e) {
      this.d.log.warn(`[checkout] kapanış yazılamadı (${checkId})`, e);
      return failureText(e, fallback);
    }
  }

  async recordReconciledCardPayment(r: ReconciledCardPayment): Promise<ReconcileResult> {
    try {
      if ((await this.d.events().getByOperationId(checkOperationIds.pay(r.attemptId))) !== null) return { ok: true };
      if ((await this.d.openDayId()) !== r.businessDayId) return { ok: false, reason: "business_day_closed" };
      const events = await this.d.events().listForAggregate(r.checkId);
      const fold = events.length > 0 ? reduceCheckEvents(events) : null;
      let overpaid: "closed_check" | "exceeds_remaining" | undefined;
      if (fold?.status === "closed") overpaid = "closed_check";
      else if (fold !== null && fold.remainingKurus - r.amountKurus - r.discountKurus < 0) overpaid = "exceeds_remaining";
      await this.d.events().append(this.paymentEvent(r.checkId, r.businessDayId, r.actorId, r.attemptId, "card", r.amountKurus, r.discountKurus));
      return overpaid ? { ok: true, overpaid } : { ok: true };
    } catch (e) {
      this.d.log.warn(`[checkout] uzlaştırılan kart ödemesi yazılamadı (${r.checkId})`, e);
      return { ok: false, reason: "write_failed", detail: e instanceof Error ? e.message : String(e) };
    }
  }

  async closeCheck(table: CheckoutTable | null, projection: CheckProjection, actorId: string, attemptId: string): Promise<TextResult> {
    void attemptId; // the close's id comes from the check's state, so that every register writes the same one
    const no = projection.checkNo;
    try {
      return await this.close(table, projection, actorId);
    } catch (e) {
      if (e instanceof Refusal) return refuse(e.message);
      this.d.log.warn(`[checkout] hesap kapatılamadı (${projection.checkId})`, e);
      return refuse(failureText(e, T.closeFallback(no)));
    }
  }

  private async close(table: CheckoutTable | null, projection: CheckProjection, actorId: string): Promise<TextResult> {
    const no = projection.checkNo;
    const store = this.d.events();
    const [dayId, events] = await Promise.all([this.d.openDayId(), store.listForAggregate(projection.checkId)]);
    if (events.length === 0) return refuse(dayId !== null ? T.notFound : T.closeNoDayNoEvents);
    const fold = reduceCheckEvents(events);
    if (table !== null && table._id !== fold.tableId) return refuse(T.staleTable);
    if (fold.anomalyCodes.some((c) => UNRESOLVED.test(c))) throw new Refusal(T.unresolved);
    const opening = latestApplied(fold, events, ["ticket_opened", "ticket_reopened"]);
    if (opening === null || !projection.appliedEventIds.includes(opening._id)) throw new Refusal(T.staleCheck);
    if (fold.status === "open") {
      if (fold.businessDayId === null) throw new Refusal(T.noCheckDay(no));
      if (dayId === null) throw new Refusal(T.closeNoDay);
      if (fold.businessDayId !== dayId) throw new Refusal(T.closedDay(no));
    }
    if (fold.remainingKurus > 0) throw new Refusal(T.remaining(no, fold.remainingKurus));
    if (fold.remainingKurus < 0) throw new Refusal(T.overpaid(no, -fold.remainingKurus));
    let closeEvent: CheckEvent | null;
    if (fold.status === "closed") {
      closeEvent = latestApplied(fold, events, ["ticket_closed"]);
    } else {
      closeEvent = await this.writeClose(fold, opening._id, actorId);
    }
    if (closeEvent === null) throw new Refusal(T.noCloseEvent);
    const fresh = reduceCheckEvents(await store.listForAggregate(fold.checkId));
    const before = new Set(fold.anomalyCodes);
    const expected = closeEvent.eventType === "ticket_closed" ? closeEvent.payload.expectedTotal : NaN;
    const verified =
      fresh.status === "closed" &&
      fresh.appliedEventIds.includes(closeEvent._id) &&
      fresh.subtotalKurus === fold.subtotalKurus &&
      fresh.paymentTotalKurus === fold.paymentTotalKurus &&
      fresh.remainingKurus === 0 &&
      expected === fresh.subtotalKurus &&
      fresh.anomalyCodes.every((c) => before.has(c));
    if (!verified) throw new Refusal(T.changedDuringClose);
    return { ok: true, message: T.closed(no, fresh.subtotalKurus) };
  }

  /** Writes the state's close; a failed write stands unless the stored event of that id closes this same state. */
  private async writeClose(fold: CheckProjection, openingId: string, actorId: string): Promise<CheckEvent> {
    const store = this.d.events();
    const operationId = closeOperationId(fold.checkId, openingId, fold.appliedEventIds, this.d.digest);
    const payload = { expectedTotal: fold.subtotalKurus, recordedPaymentTotal: fold.paymentTotalKurus };
    const event = checkEvent(this.env(fold.checkId, fold.businessDayId!, actorId), operationId, "ticket_closed", payload);
    try {
      await store.append(event);
    } catch (e) {
      const stored = await store.getByOperationId(operationId);
      if (stored === null || stored.eventType !== "ticket_closed") throw e;
      if (stored.aggregateId !== fold.checkId || stored.businessDayId !== fold.businessDayId) throw e;
      const fresh = reduceCheckEvents(await store.listForAggregate(fold.checkId));
      const same =
        fresh.status === "closed" &&
        fresh.appliedEventIds.includes(stored._id) &&
        fresh.subtotalKurus === fold.subtotalKurus &&
        fresh.paymentTotalKurus === fold.paymentTotalKurus;
      if (!same) throw e;
      return stored;
    }
    const written = await store.getByOperationId(operationId);
    if (written === null) throw new Refusal(T.noCloseEvent);
    return written;
  }

  async discardEmptyCheck(table: CheckoutTable | null, projection: CheckProjection, actorId: string, attemptId: string): Promise<TextResult> {
    void table;
    const no = projection.checkNo;
    try {
      const events = await this.d.events().listForAggregate(projection.checkId);
      if (events.length === 0) return refuse(T.notFound);
      const fold = reduceCheckEvents(events);
      if (fold.status !== "open") {
        const retry = await this.d.events().getByOperationId(checkOperationIds.close(attemptId));
        return retry !== null ? { ok: true, message: T.discarded(no) } : refuse(T.alreadyClosed(no));
      }
      if (fold.lines.length > 0 || fold.payments.length > 0 || fold.subtotalKurus !== 0) return refuse(T.notEmpty(no));
      const dayId = fold.businessDayId ?? (await this.d.openDayId());
      if (dayId === null) return refuse(T.closeNoDayNoEvents);
      const failure = await this.recordTicketClosed(fold.checkId, 0, 0, dayId, actorId, attemptId, T.discardFallback(no));
      if (failure !== undefined) return refuse(failure);
      return { ok: true, message: T.discarded(no) };
    } catch (e) {
      this.d.log.warn(`[checkout] boş hesap kapatılamadı (${projection.checkId})`, e);
      return refuse(failureText(e, T.discardFallback(no)));
    }
  }
}
