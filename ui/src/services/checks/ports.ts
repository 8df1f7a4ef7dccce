// What the check services need of the rest of the register, handed in by the composition root: the (guarded)
// check-event repository, the open day, the terminal, time and ids, and the log.
import type { CheckEvent } from "../../domain/events/check-events";
import type { LooseEvent } from "../../domain/events/upgrade";
import { UserFacingError } from "../../shared/error-kinds";
import { checkEventIdOf, type Digest } from "./ids";

export interface CheckEventStore {
  append(event: LooseEvent): Promise<{ alreadyRecorded: boolean }>;
  appendBatch(events: readonly LooseEvent[]): Promise<{ alreadyRecorded: boolean }[]>;
  getByOperationId(operationId: string): Promise<CheckEvent | null>;
  listForAggregate(checkId: string): Promise<CheckEvent[]>;
  listAll(): Promise<CheckEvent[]>;
}

export interface CheckServiceDeps {
  events: () => CheckEventStore;
  /** The open business day's id, none when no day is open. */
  openDayId: () => Promise<string | null>;
  terminalId: () => string;
  clock: { nowIso(): string };
  ids: { uuid(): string };
  digest: Digest;
  log: { warn(text: string, failure?: unknown): void };
}

/** A user-facing failure's own text; any other failure behind the caller's context. */
export function failureText(failure: unknown, fallback: string): string {
  if (failure instanceof UserFacingError) return failure.message;
  const message = failure instanceof Error ? failure.message : "";
  return message === "" ? fallback : `${fallback}: ${message}`;
}

export interface EventEnvelope {
  checkId: string;
  businessDayId: string;
  terminalId: string;
  actorId: string;
  occurredAt: string;
}

/** A check event of the current version; the repository adds the session's tenant scope. */
export function checkEvent(env: EventEnvelope, operationId: string, eventType: string, payload: Record<string, unknown>): LooseEvent {
  return {
    _id: checkEventIdOf(operationId),
    type: "check_event",
    db_name: "check_events",
    schemaVersion: 2,
    operationId,
    eventType,
    aggregateId: env.checkId,
    businessDayId: env.businessDayId,
    terminalId: env.terminalId,
    actorId: env.actorId,
    occurredAt: env.occurredAt,
    payload,
  };
}

export const checkLabel = (checkNo: string | null) => `Hesap #${checkNo ?? "—"}`;
