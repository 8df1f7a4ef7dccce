// The business day as the read model shows it: the fold of the known business-day events, reconciled with the
// primary's authority when one is given. Local openings the authority contradicts are excluded; events that come
// later and supersede the authority put the local fold back in charge.
import type { BusinessDayAuthority } from "../../domain/business-day/authority";
import { foldBusinessDay, type BusinessDayState, type LooseDayEvent } from "../../domain/business-day/fold";
import type { CacheChange, CachedDocument } from "./collection-cache";
import { Observable } from "../../shared/observable";

const timeMs = (text: unknown): number => (typeof text === "string" ? Date.parse(text) : Number.NaN);
const isOpening = (e: CachedDocument): boolean => e.eventType === "business_day_opened";
const isClosing = (e: CachedDocument): boolean => e.eventType === "business_day_closed";
const targetOf = (e: CachedDocument): unknown =>
  typeof e.payload === "object" && e.payload !== null ? (e.payload as { targetOpenEventId?: unknown }).targetOpenEventId : undefined;

function asDayEvent(d: CachedDocument): LooseDayEvent | null {
  if (typeof d.occurredAt !== "string" || typeof d.terminalId !== "string") return null;
  return { _id: d._id, occurredAt: d.occurredAt, terminalId: d.terminalId, eventType: d.eventType, schemaVersion: d.schemaVersion, payload: d.payload };
}

const frozen = (s: BusinessDayState): BusinessDayState =>
  Object.freeze({ ...s, appliedEventIds: Object.freeze([...s.appliedEventIds]), anomalyCodes: Object.freeze([...s.anomalyCodes]) }) as BusinessDayState;

/** Whether an event of the day stream came before a time; an event whose time cannot be read counts as before. */
function before(e: CachedDocument, limitMs: number): boolean {
  const at = timeMs(e.occurredAt);
  return !Number.isFinite(at) || !Number.isFinite(limitMs) || at < limitMs;
}

export class BusinessDayStore {
  private readonly events = new Map<string, CachedDocument>();
  private readonly excluded = new Set<string>();
  private authority: BusinessDayAuthority | null = null;
  readonly state = new Observable<BusinessDayState>(frozen(foldBusinessDay([])));

  rebuild(events: readonly CachedDocument[]): void {
    this.events.clear();
    for (const e of events) this.events.set(e._id, e);
    this.authority = null;
    this.excluded.clear();
    this.recompute();
  }

  applyBatch(changes: readonly CacheChange[]): void {
    for (const c of changes) {
      if (c.kind === "remove") {
        this.events.delete(c.id);
        this.excluded.delete(c.id);
        continue;
      }
      this.events.set(c.id, c.document);
      if (this.supersedes(c.document)) this.authority = null;
    }
    this.recompute();
  }

  applyAuthority(a: BusinessDayAuthority | null): void {
    if (a === null) {
      this.authority = null;
      this.excluded.clear();
      this.recompute();
      return;
    }
    const local = this.localFold();
    // A reply read before the primary received an event this store already holds (its own close, written a
    // moment ago) is outdated on arrival: taking it would reopen the closed day until the next reading.
    if (a.status === "open" && [...this.events.values()].some((e) => this.supersededBy(a, e))) {
      this.authority = null;
    } else if (a.status === "none" && a.transitionVersion === 0 && local.status === "open") {
      this.authority = null;
    } else if (a.status === "closed") {
      const closedMs = timeMs(a.closedAt);
      const openedMs = timeMs(local.openedAt);
      if (local.status === "open" && Number.isFinite(openedMs) && Number.isFinite(closedMs) && openedMs >= closedMs) {
        this.authority = null;
      } else {
        for (const e of this.events.values()) if (isOpening(e) && before(e, closedMs)) this.excluded.add(e._id);
        this.authority = a;
      }
    } else {
      if (a.status === "open") {
        for (const e of this.events.values()) if (isOpening(e) && e._id !== a.currentBusinessDayId) this.excluded.add(e._id);
      }
      this.authority = a;
    }
    this.recompute();
  }

  hasAuthority(): boolean {
    return this.authority !== null || this.excluded.size > 0;
  }

  allEvents(): CachedDocument[] {
    return [...this.events.values()];
  }

  private supersedes(e: CachedDocument): boolean {
    return this.authority !== null && this.supersededBy(this.authority, e);
  }

  private supersededBy(a: BusinessDayAuthority, e: CachedDocument): boolean {
    if (a.status === "open") return isClosing(e) && targetOf(e) === a.currentBusinessDayId;
    if (a.status === "closed") return isOpening(e) && !before(e, timeMs(a.closedAt));
    return isOpening(e);
  }

  private localFold(): BusinessDayState {
    const kept = [...this.events.values()].filter((e) => !this.excluded.has(e._id));
    return foldBusinessDay(kept.flatMap((e) => asDayEvent(e) ?? []));
  }

  private recompute(): void {
    const local = this.localFold();
    const a = this.authority;
    if (a === null) {
      this.state.set(frozen(local));
      return;
    }
    const open = a.status === "open";
    const currentOpening = open && a.currentBusinessDayId !== null ? this.events.get(a.currentBusinessDayId) : undefined;
    const openingTime = typeof currentOpening?.occurredAt === "string" ? currentOpening.occurredAt : null;
    this.state.set(
      frozen({
        status: a.status,
        currentBusinessDayId: open ? a.currentBusinessDayId : null,
        openedAt: a.openedAt ?? openingTime ?? (open ? local.openedAt : null),
        closedAt: a.status === "closed" ? (a.closedAt ?? local.closedAt) : local.closedAt,
        appliedEventIds: local.appliedEventIds,
        anomalyCodes: local.anomalyCodes,
      }),
    );
  }
}
