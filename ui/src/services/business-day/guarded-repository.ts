// The check-event repository behind the business-day guard: appends run under the shared side of the day lock and
// are judged before anything is written; reads pass through.
import { reduceCheckEvents } from "../../domain/check/projection";
import type { CheckEvent } from "../../domain/events/check-events";
import { judgeCheckEvents, type GuardedEvent } from "../../domain/business-day/rules";
import type { BusinessDayLock } from "./lock";
import { checkIdOf, checkOperationIds } from "../checks";

export interface AppendOutcome {
  alreadyRecorded: boolean;
}

/** The check-event repository as the guard needs it (the data gateway supplies it). */
export interface CheckEventRepository<E extends GuardedEvent = GuardedEvent> {
  append(event: E): Promise<AppendOutcome>;
  /** `stored`: what `storedOperationIds` gave for these events, which the repository may take instead of reading again. */
  appendBatch(events: readonly E[], stored?: ReadonlySet<string>): Promise<AppendOutcome[]>;
  eventsOfCheck(checkId: string): Promise<CheckEvent[]>;
  /** The operation ids among `ids` that are stored already. */
  storedOperationIds(ids: readonly string[]): Promise<ReadonlySet<string>>;
}

/**
 * The checks this batch opens under an id made from the opening's own attempt (`check-{attempt}` beside
 * `{attempt}-open`) whose opening is not stored yet: no other action can have written to such a check, so it has
 * no stored day to look up.
 */
function checksOpenedAnew(events: readonly GuardedEvent[], stored: ReadonlySet<string>): Set<string> {
  const out = new Set<string>();
  for (const e of events) {
    if (e.eventType !== "ticket_opened" || stored.has(e.operationId) || !e.operationId.endsWith(OPEN_SUFFIX)) continue;
    if (e.aggregateId === checkIdOf(e.operationId.slice(0, -OPEN_SUFFIX.length))) out.add(e.aggregateId);
  }
  return out;
}
const OPEN_SUFFIX = checkOperationIds.open("");

/**
 * A check's day as something already in memory knows it (the read model's projection); `undefined` or `null` when
 * it does not know, and the check's stored events are read instead.
 */
export type KnownCheckDay = (checkId: string) => string | null | undefined;

export function guardedCheckEventRepository<E extends GuardedEvent, R extends CheckEventRepository<E>>(
  inner: R,
  lock: BusinessDayLock,
  openDayId: () => Promise<string | null> | string | null,
  knownDay: KnownCheckDay = () => undefined,
): R {
  const judge = async (events: readonly E[]) => {
    const dayId = await openDayId();
    const stored = await inner.storedOperationIds(events.map((e) => e.operationId));
    const opened = checksOpenedAnew(events, stored);
    const checks = [...new Set(events.filter((e) => e.eventType !== "ticket_opened").map((e) => e.aggregateId))];
    const days = new Map<string, string | null>();
    for (const id of checks) {
      if (opened.has(id)) continue;
      const known = knownDay(id);
      if (known !== undefined && known !== null) {
        days.set(id, known);
        continue;
      }
      const found = await inner.eventsOfCheck(id);
      days.set(id, found.length === 0 ? null : reduceCheckEvents(found).businessDayId);
    }
    return { verdict: judgeCheckEvents(dayId, events, (id) => days.get(id) ?? null, stored), stored };
  };
  const append = (event: E) =>
    lock.runShared(async () => {
      const { verdict } = await judge([event]);
      if (verdict.kind === "refuse") throw verdict.error;
      if (verdict.kind === "alreadyRecorded") return { alreadyRecorded: true };
      return inner.append(event);
    });
  const appendBatch = (events: readonly E[]) =>
    lock.runShared(async () => {
      const { verdict, stored } = await judge(events);
      if (verdict.kind === "refuse") throw verdict.error;
      if (verdict.kind === "alreadyRecorded") return events.map(() => ({ alreadyRecorded: true }));
      // The ids were just read for the verdict: the write takes that read rather than making the same one again.
      return inner.appendBatch(events, stored);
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
