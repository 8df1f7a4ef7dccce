// Taking a recorded payment back, whole or not at all: the books must never show a part of a payment undone.
import { reduceCheckEvents } from "../../domain/check/projection";
import type { CheckProjection, ProjectedPayment } from "../../domain/check/projection-types";
import { checkEvent, checkOperationIds, failureText, type CheckServiceDeps } from "../checks";
import { CHECKOUT_TEXTS as T, REVERSAL_NOTES } from "./texts";

export interface ReversalRequest {
  checkId: string;
  projection: CheckProjection;
  targetPayment: ProjectedPayment;
  amountKurus: number;
  reason: string;
  terminalId: string;
  actorId: string;
  attemptId: string;
}

export class PaymentReversal {
  constructor(private readonly d: CheckServiceDeps) {}

  async reversePayment(r: ReversalRequest): Promise<{ ok: boolean; message: string }> {
    const refuse = (message: string) => ({ ok: false, message });
    if (r.projection.checkId !== r.checkId) return refuse(T.reverseStale);
    try {
      const events = await this.d.events().listForAggregate(r.checkId);
      if (events.length === 0) return refuse(T.reverseNotFound);
      const fold = reduceCheckEvents(events);
      const payment = fold.payments.find((p) => p.sourceEventId === r.targetPayment.sourceEventId);
      if (payment === undefined) return refuse(T.paymentGone);
      const operationId = checkOperationIds.reverse(r.attemptId);
      if (payment.reversed) {
        const retry = !r.targetPayment.reversed && (await this.d.events().getByOperationId(operationId)) !== null;
        if (!retry) return refuse(T.alreadyReversed(payment.method, payment.amountKurus));
      }
      if (r.amountKurus !== payment.amountKurus) return refuse(T.partial(payment.amountKurus));
      const reason = r.reason.trim();
      if (reason === "") return refuse(T.reasonRequired);
      const dayId = await this.d.openDayId();
      if (dayId === null) return refuse(T.reverseNoDay);
      if (fold.businessDayId !== null && fold.businessDayId !== dayId) return refuse(T.reverseOtherDay);
      const env = { checkId: r.checkId, businessDayId: fold.businessDayId ?? dayId, terminalId: r.terminalId, actorId: r.actorId, occurredAt: this.d.clock.nowIso() };
      const payload = { targetPaymentEventId: payment.sourceEventId, reason, amount: payment.amountKurus };
      await this.d.events().append(checkEvent(env, operationId, "payment_reversed", payload));
      return { ok: true, message: T.reversed(payment.method, payment.amountKurus) + (REVERSAL_NOTES[payment.method] ?? "") };
    } catch (e) {
      this.d.log.warn(`[paymentReversal] ödeme geri alınamadı (${r.checkId})`, e);
      return refuse(failureText(e, T.reverseFallback));
    }
  }
}
