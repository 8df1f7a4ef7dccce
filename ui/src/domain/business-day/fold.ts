// The business day's state as the fold of its events: postponed closes for clock skew, late closes for a second
// opening made elsewhere, anomaly codes instead of failures.
import { orderEvents } from "../events/order";

export type BusinessDayStatus = "none" | "open" | "closed";

export interface BusinessDayState {
  status: BusinessDayStatus;
  currentBusinessDayId: string | null;
  openedAt: string | null;
  closedAt: string | null;
  appliedEventIds: string[];
  anomalyCodes: string[];
}

/** A stored business-day event as the fold reads it: any member may be missing or damaged. */
export interface LooseDayEvent {
  _id: string;
  occurredAt: string;
  terminalId: string;
  eventType?: unknown;
  schemaVersion?: unknown;
  payload?: unknown;
}

export const DAY_ANOMALIES = {
  unknownVersion: "UNKNOWN_SCHEMA_VERSION",
  duplicateOpen: "DUPLICATE_OPEN_WHILE_OPEN",
  closeMismatch: "CLOSE_TARGET_MISMATCH",
  unknownType: "UNKNOWN_EVENT_TYPE",
} as const;

export function emptyBusinessDayState(): BusinessDayState {
  return { status: "none", currentBusinessDayId: null, openedAt: null, closedAt: null, appliedEventIds: [], anomalyCodes: [] };
}

const versionOf = (e: LooseDayEvent): number => (typeof e.schemaVersion === "number" ? e.schemaVersion : 0);
const known = (e: LooseDayEvent): boolean => versionOf(e) <= 2;
const isOpening = (e: LooseDayEvent): boolean => e.eventType === "business_day_opened" && known(e);
const isClose = (e: LooseDayEvent): boolean => e.eventType === "business_day_closed" && known(e);
function targetOf(e: LooseDayEvent): string {
  const p = e.payload;
  const t = typeof p === "object" && p !== null ? (p as { targetOpenEventId?: unknown }).targetOpenEventId : undefined;
  return typeof t === "string" ? t : "";
}
const timeMs = (text: unknown): number => (typeof text === "string" ? Date.parse(text) : Number.NaN);

function apply(s: BusinessDayState, e: LooseDayEvent): void {
  s.appliedEventIds.push(e._id);
  const version = versionOf(e);
  if (version > 2) {
    s.anomalyCodes.push(`${DAY_ANOMALIES.unknownVersion}:${e._id}:v${version}`);
    return;
  }
  if (e.eventType === "business_day_opened") {
    if (s.status === "open") {
      s.anomalyCodes.push(`${DAY_ANOMALIES.duplicateOpen}:${e._id}`);
      return;
    }
    s.status = "open";
    s.currentBusinessDayId = e._id;
    s.openedAt = e.occurredAt;
    s.closedAt = null;
  } else if (e.eventType === "business_day_closed") {
    if (s.status !== "open" || s.currentBusinessDayId !== targetOf(e)) {
      s.anomalyCodes.push(`${DAY_ANOMALIES.closeMismatch}:${e._id}`);
      return;
    }
    closeState(s, e);
  } else {
    s.anomalyCodes.push(`${DAY_ANOMALIES.unknownType}:${e._id}:${String(e.eventType)}`);
  }
}

function closeState(s: BusinessDayState, e: LooseDayEvent): void {
  s.status = "closed";
  s.currentBusinessDayId = null;
  s.closedAt = e.occurredAt;
}

export function foldBusinessDay(events: readonly LooseDayEvent[]): BusinessDayState {
  const s = emptyBusinessDayState();
  const ordered = orderEvents(events);
  const unapplied = new Set(ordered.filter(isOpening).map((e) => e._id));
  const openedMs = new Map<string, number>();
  const postponed = new Map<string, LooseDayEvent[]>();

  const isLateClose = (e: LooseDayEvent): boolean => {
    if (s.status !== "open" || s.currentBusinessDayId === null || s.currentBusinessDayId === targetOf(e)) return false;
    const current = openedMs.get(s.currentBusinessDayId) ?? Number.NaN;
    const target = openedMs.get(targetOf(e)) ?? Number.NaN;
    const at = timeMs(e.occurredAt);
    return Number.isFinite(current) && Number.isFinite(target) && Number.isFinite(at) && current <= target && target <= at;
  };

  for (const e of ordered) {
    if (isClose(e) && unapplied.has(targetOf(e)) && !(s.status === "open" && s.currentBusinessDayId === targetOf(e))) {
      const list = postponed.get(targetOf(e)) ?? [];
      list.push(e);
      postponed.set(targetOf(e), list);
      continue;
    }
    if (isOpening(e)) {
      unapplied.delete(e._id);
      openedMs.set(e._id, timeMs(e.occurredAt));
    }
    if (isClose(e) && isLateClose(e)) {
      s.appliedEventIds.push(e._id);
      closeState(s, e);
      continue;
    }
    apply(s, e);
    if (isOpening(e)) {
      for (const c of postponed.get(e._id) ?? []) apply(s, c);
      postponed.delete(e._id);
    }
  }
  for (const c of orderEvents([...postponed.values()].flat())) apply(s, c);
  return s;
}
