// The check-event repository behind the business-day guard: appends run under the shared side of the day lock and
// are judged before anything is written; reads pass through.
import { reduceCheckEvents } from "../../domain/check/projection";
import type { CheckEvent } from "../../domain/events/check-events";
import { judgeCheckEvents, type GuardedEvent } from "../../domain/business-day/rules";
import type { BusinessDayLock } from "./lock";

export interface AppendOutcome {
  alreadyRecorded: boolean;
}

/** The check-event repository as the guard needs it (the data gateway supplies it). */
export interface CheckEventRepository<E extends GuardedEvent = GuardedEvent> {
  append(event: E): Promise<AppendOutcome>;
  appendBatch(events: readonly E[]): Promise<AppendOutcome[]>;
  eventsOfCheck(checkId: string): Promise<CheckEvent[]>;
  /** The operation ids among `ids` that are stored already. */
  storedOperationIds(ids: readonly string[]): Promise<Set<string>>;
}

export function guardedCheckEventRepository<E extends GuardedEvent, R extends CheckEventRepository<E>>(
  inner: R,
  lock: BusinessDayLock,
  openDayId: () => Promise<string | null> | string | null,
): R {
  const judge = async (events: readonly E[]) => {
    const dayId = await openDayId();
    const checks = [...new Set(events.filter((e) => e.eventType !== "ticket_opened").map((e) => e.aggregateId))];
    const days = new Map<string, string | null>();
    for (const id of checks) {
      const stored = await inner.eventsOfCheck(id);
      days.set(id, stored.length === 0 ? null : reduceCheckEvents(stored).businessDayId);
    }
    const stored = await inner.storedOperationIds(events.map((e) => e.operationId));
    return judgeCheckEvents(dayId, events, (id) => days.get(id) ?? null, stored);
  };
  const append = (event: E) =>
    lock.runShared(async () => {
      const verdict = await judge([event]);
      if (verdict.kind === "refuse") throw verdict.error;
      if (verdict.kind === "alreadyRecorded") return { alreadyRecorded: true };
      return inner.append(event);
    });
  const appendBatch = (events: readonly E[]) =>
    lock.runShared(async () => {
      const verdict = await judge(events);
      if (verdict.kind === "refuse") throw verdict.error;
      if (verdict.kind === "alreadyRecorded") return events.map(() => ({ alreadyRecorded: true }));
      return inner.appendBatch(events);
    });
  // Reads reach the repository itself (bound to it, so that its own private state stays its own).
  return new Proxy(inner, {
    get(target, key) {
      if (key === "append") return append;
      if (key === "appendBatch") return appendBatch;
      const value: unknown = Reflect.get(target, key, target);
      return typeof value === "function" ? (value as (...a: unknown[]) => unknown).bind(target) : value;
    },
  });
}
