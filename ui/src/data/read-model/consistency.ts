// Open checks that cannot be right as they stand: on a closed or a foreign business day, overpaid, or on a table
// that does not exist. The list is rebuilt only when something it depends on changed.
import type { CheckProjection } from "../../domain/check/projection-types";
import { foldBusinessDay, type LooseDayEvent } from "../../domain/business-day/fold";
import { compareUtf8 } from "../../domain/events/order";
import type { CachedDocument } from "./collection-cache";

export type ConsistencyReason = "closed_business_day" | "foreign_business_day" | "overpaid" | "table_missing";

export interface ConsistencyIssue {
  kind: "open_check";
  checkId: string;
  checkNo: string | null;
  tableId: string | null;
  tableName: string | null;
  lastEventAt: string | null;
  reasons: readonly ConsistencyReason[];
}

export interface ConsistencyInputs {
  projections: readonly CheckProjection[];
  tables: (id: string) => CachedDocument | undefined;
  dayEvents: readonly CachedDocument[];
}

/** What of an open check the issues depend on; a closed check has none. */
export function issueSignature(p: CheckProjection | undefined): string {
  if (!p || p.status !== "open") return "[]";
  return JSON.stringify([p.tableId, p.businessDayId, p.checkNo, p.remainingKurus < 0]);
}

export function buildIssues(input: ConsistencyInputs): readonly ConsistencyIssue[] {
  const closedDays = new Set<string>();
  const loose: LooseDayEvent[] = [];
  for (const e of input.dayEvents) {
    const target = typeof e.payload === "object" && e.payload !== null ? (e.payload as { targetOpenEventId?: unknown }).targetOpenEventId : undefined;
    if (e.eventType === "business_day_closed" && typeof target === "string") closedDays.add(target);
    if (typeof e.occurredAt === "string" && typeof e.terminalId === "string") {
      loose.push({ _id: e._id, occurredAt: e.occurredAt, terminalId: e.terminalId, eventType: e.eventType, schemaVersion: e.schemaVersion, payload: e.payload });
    }
  }
  const day = foldBusinessDay(loose);
  const openDay = day.status === "open" ? day.currentBusinessDayId : null;
  const issues: ConsistencyIssue[] = [];
  for (const p of input.projections) {
    if (p.status !== "open") continue;
    const reasons: ConsistencyReason[] = [];
    if (p.businessDayId !== null && closedDays.has(p.businessDayId)) reasons.push("closed_business_day");
    else if (openDay !== null && p.businessDayId !== openDay) reasons.push("foreign_business_day");
    const table = p.tableId === null ? undefined : input.tables(p.tableId);
    if (reasons.length === 0) {
      if (p.remainingKurus < 0) reasons.push("overpaid");
      if (table === undefined) reasons.push("table_missing");
    }
    if (reasons.length === 0) continue;
    issues.push(
      Object.freeze({
        kind: "open_check",
        checkId: p.checkId,
        checkNo: p.checkNo,
        tableId: p.tableId,
        tableName: typeof table?.name === "string" ? table.name : null,
        lastEventAt: p.lastEventAt,
        reasons: Object.freeze(reasons),
      }),
    );
  }
  return Object.freeze(issues.sort((a, b) => compareUtf8(a.checkId, b.checkId)));
}

/** Only the times of the issues that exist, when nothing else changed. */
export function refreshLastEventAt(issues: readonly ConsistencyIssue[], projection: (id: string) => CheckProjection | undefined): readonly ConsistencyIssue[] {
  let changed = false;
  const next = issues.map((i) => {
    const at = projection(i.checkId)?.lastEventAt ?? i.lastEventAt;
    if (at === i.lastEventAt) return i;
    changed = true;
    return Object.freeze({ ...i, lastEventAt: at });
  });
  return changed ? Object.freeze(next) : issues;
}
