import { liraToKurus } from "../money/amounts";
import { roundHalfUp } from "../money/rounding";
import { checkEventInputSchema } from "./check-events";
import { parseOrThrow } from "../documents/violation";
import { assertOperationId } from "./streams";

/** A check or business-day event as read: folds and upgrades accept any stored shape. */
export interface LooseEvent {
  _id: string;
  _rev?: string;
  schemaVersion: number;
  eventType: string;
  aggregateId?: string;
  occurredAt: string;
  terminalId: string;
  payload: Record<string, unknown>;
  [member: string]: unknown;
}

/** Kuruş of an event's money value: version 1 stored lira, later versions whole kuruş. */
export function eventKurus(schemaVersion: number, value: number): number {
  return schemaVersion >= 2 ? roundHalfUp(value) : liraToKurus(value);
}

function money(version: number, value: unknown): unknown {
  return typeof value === "number" ? eventKurus(version, value) : value;
}

function withMoney(payload: Record<string, unknown>, version: number, keys: readonly string[]) {
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(payload)) out[k] = keys.includes(k) ? money(version, v) : v;
  return out;
}

/** The payload with every money member in kuruş; members keep their stored order. */
export function normalisedPayload(event: LooseEvent): Record<string, unknown> {
  const v = event.schemaVersion;
  const p = event.payload;
  switch (event.eventType) {
    case "ticket_line_added": {
      const out = withMoney(p, v, ["unitPrice"]);
      if (Array.isArray(p.extras)) {
        out.extras = p.extras.map((x: Record<string, unknown>) => withMoney(x, v, ["price"]));
      }
      return out;
    }
    case "payment_recorded":
      return withMoney(p, v, ["amount", "discount", "tip"]);
    case "payment_reversed":
      return withMoney(p, v, ["amount"]);
    case "ticket_closed":
      return withMoney(p, v, ["expectedTotal", "recordedPaymentTotal"]);
    default:
      return p;
  }
}

/** Whether two check events carry the same operation's content (a harmless retry). */
export function sameContent(a: LooseEvent, b: LooseEvent): boolean {
  const key = (e: LooseEvent) => JSON.stringify([e.eventType, e.aggregateId, normalisedPayload(e)]);
  return key(a) === key(b);
}

export interface CheckIdentity {
  tenantId: string;
  locationId: string;
  currency?: string;
}

export function upgradeCheckEventToV2(event: LooseEvent, identity: CheckIdentity): LooseEvent {
  if (event.schemaVersion === 2) return event;
  if (event.schemaVersion !== 1) {
    throw new Error(`upgradeCheckEventToV2: desteklenmeyen schemaVersion ${event.schemaVersion} (${event._id})`);
  }
  const out: LooseEvent = {
    ...event,
    schemaVersion: 2,
    tenantId: identity.tenantId,
    locationId: identity.locationId,
    currency: identity.currency ?? "TRY",
    payload: normalisedPayload(event),
  };
  if (event.eventType === "ticket_opened") {
    const channel = event.payload.channel;
    out.channel = typeof channel === "string" ? channel : "table";
  }
  return out;
}

export function upgradeBusinessDayEventToV2(
  event: LooseEvent,
  identity: { tenantId: string; locationId: string },
): LooseEvent {
  if (event.schemaVersion === 2) return event;
  if (event.schemaVersion !== 1) {
    throw new Error(`upgradeBusinessDayEventToV2: desteklenmeyen schemaVersion ${event.schemaVersion} (${event._id})`);
  }
  return { ...event, schemaVersion: 2, tenantId: identity.tenantId, locationId: identity.locationId };
}

/** Builds a check event document from a caller's input; the operation id is checked first. */
export function buildCheckEvent(input: Record<string, unknown>, occurredAt: string, schemaVersion: number) {
  assertOperationId(input.operationId);
  const parsed = parseOrThrow(checkEventInputSchema, input, "check_events");
  return {
    ...parsed,
    _id: "check-event:" + input.operationId,
    type: "check_event" as const,
    db_name: "check_events" as const,
    occurredAt,
    schemaVersion,
  };
}
