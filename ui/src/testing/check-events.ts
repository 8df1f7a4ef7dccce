import type { CheckEvent } from "../domain/events/check-events";
import type { LooseEvent } from "../domain/events/upgrade";

let clock = 0;
/**
 * A version-2 check event of check-1 at minute `minute`; ids are "check-event:<op>". Typed as the folds take
 * events, though its members may be anything a damaged or later store could hold: that is what the folds meet.
 */
export function ev(
  op: string,
  eventType: string,
  payload: Record<string, unknown>,
  minute: number,
  extra: Partial<LooseEvent> = {},
): CheckEvent {
  clock++;
  return {
    _id: `check-event:${op}`,
    _rev: `1-${clock}`,
    type: "check_event",
    db_name: "check_events",
    schemaVersion: 2,
    operationId: op,
    eventType,
    aggregateId: "check-1",
    businessDayId: "bd-1",
    terminalId: "T1",
    actorId: "ali",
    occurredAt: `2026-03-31T20:${String(minute).padStart(2, "0")}:00.000Z`,
    payload,
    ...extra,
  } as LooseEvent as CheckEvent;
}

export const line = (op: string, unitPrice: number, quantity: number, minute: number, taxRate = 10) =>
  ev(op, "ticket_line_added", { lineId: op, productId: "p", productNameSnapshot: "Ürün", unitPrice, quantity, taxRate }, minute);
export const pay = (op: string, amount: number, method: string, minute: number, discount = 0) =>
  ev(op, "payment_recorded", { paymentId: op, method, amount, discount }, minute);
export const open = (minute = 0) => ev("open0001", "ticket_opened", { tableId: "masa-1", ownerId: "ali", checkNo: "T-0001" }, minute);

/** The event with some members replaced, of whatever kind the case needs. */
export const alter = (e: CheckEvent, extra: Partial<LooseEvent>): CheckEvent => ({ ...e, ...extra }) as LooseEvent as CheckEvent;
