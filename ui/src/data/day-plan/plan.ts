// Which business day a satellite holds: the primary's authority when its hub says so, else the fold of the
// remote's business-day events. The plan decides what the master and the daily database pull.
import type { BusinessDayAuthority } from "../../domain/business-day/authority";
import { foldBusinessDay, type BusinessDayState, type LooseDayEvent } from "../../domain/business-day/fold";
import { validateDocument } from "../../domain/documents/registry";
import { compareUtf8 } from "../../domain/events/order";
import { STREAMS } from "../../domain/events/streams";
import { log } from "../../infrastructure/log";
import { BUSINESS_DAY_COLLECTIONS, hubAddressOf, type PouchDatabase, type PouchDoc } from "../../infrastructure/pouchdb";

/** `pullSince`: the hub's sequence the day's pull may start from (see withPullSince); none: from the start. */
export type DayPlan =
  | { kind: "open"; dayId: string; openedAt: string; authority?: BusinessDayAuthority; pullSince?: number | string }
  | { kind: "closed"; since?: string; authority?: BusinessDayAuthority; pullSince?: number | string };

/** Reads the primary's business-day authority of a hub; null when the hub has no such endpoint. */
export type ReadAuthority = (baseUrl: string, pairingKey: string, signal?: AbortSignal) => Promise<BusinessDayAuthority | null>;

export const DAY_MARGIN_MS = 300_000;
export const PLAN_ABORT_TEXT = "Gün planı okuma iptal edildi";

export const PERSISTENT_PULL_COLLECTIONS = [
  "tables", "floors", "categories", "sub_cats", "occations", "products", "menu_catalog_overrides", "recipes",
  "cashbox_categories", "customers", "credits", "users", "users_group", "stocks", "stocks_cat", "warehouses", "reports",
  "calls", "settings", "marketplace_presence", "retail_stock_events",
] as const;

export const DAY_LINKED_COLLECTIONS = [
  "closed_checks", "cashbox", "logs", "prints", "receipts", "orders", "menu_payment_intents", "menu_staff_notifications",
  "menu_receipts", "kitchen_tickets", "kitchen_events", "menu_participants", "marketplace_events",
] as const;

export function dayKey(plan: DayPlan): string {
  return plan.kind === "open" ? `open:${plan.dayId}` : `closed:${plan.since ?? ""}`;
}

/** The time minus the margin, so that documents made just before an opening still belong to its day. */
export function shifted(time: string): string {
  const ms = Date.parse(time);
  return Number.isFinite(ms) ? new Date(ms - DAY_MARGIN_MS).toISOString() : time;
}

export function persistentPullSelector(): Record<string, unknown> {
  return { $or: [{ db_name: { $in: [...PERSISTENT_PULL_COLLECTIONS] } }, { db_name: { $exists: false } }] };
}

export function dayPullSelector(plan: DayPlan): Record<string, unknown> {
  if (plan.kind === "closed") {
    return {
      db_name: "business_day_events",
      eventType: "business_day_opened",
      ...(plan.since !== undefined ? { occurredAt: { $gte: shifted(plan.since) } } : {}),
    };
  }
  return {
    $or: [
      { db_name: "check_events", businessDayId: plan.dayId },
      { db_name: "business_day_events", _id: plan.dayId },
      { db_name: "business_day_events", "payload.targetOpenEventId": plan.dayId },
      { db_name: { $in: [...DAY_LINKED_COLLECTIONS] }, createdAt: { $gte: shifted(plan.openedAt) } },
      { db_name: "checks" },
    ],
  };
}

/**
 * Where the primary's page starts reading the business-day collections: the open day's opening (or, with no day
 * open, the last close), minus the margin; null when no day was ever opened, so nothing is left out.
 */
export function dayHorizon(plan: DayPlan): string | null {
  if (plan.kind === "open") return shifted(plan.openedAt);
  return plan.since !== undefined ? shifted(plan.since) : null;
}

/**
 * What the primary's page pulls from its hub: every collection but the business-day ones whole (menu, staff,
 * tables, settings, Z reports, counters), every business-day event (the day's fold), and of the rest the documents
 * of the day the plan names and of every day after it, by the same members the day pull reads. Closed days stay on
 * the hub, which answers the reports of past days; null (pull everything) when no day was ever opened.
 */
export function primaryPullSelector(plan: DayPlan, dayEventsFrom?: string): Record<string, unknown> | null {
  const parts = primaryPullParts(plan, dayEventsFrom);
  return parts === null ? null : { $or: [...parts.whole.$or, ...parts.day.$or] };
}

/**
 * The primary's pull in its two parts: what is pulled from the hub's beginning (collections of few changes, which
 * the hub answers from its index without reading the year) and the business-day documents, which only need the
 * hub's feed from where the day's pull may start (see primaryDayBounds). `dayEventsFrom`: the business-day events
 * from that time on only (see primaryDayBounds); none: every one.
 */
export function primaryPullParts(plan: DayPlan, dayEventsFrom?: string): { whole: { $or: Record<string, unknown>[] }; day: { $or: Record<string, unknown>[] } } | null {
  const horizon = dayHorizon(plan);
  if (horizon === null) return null;
  const dayScoped = [...BUSINESS_DAY_COLLECTIONS].filter((c) => c !== "business_day_events");
  const dayEvents = dayEventsFrom === undefined
    ? [{ db_name: { $nin: dayScoped } }]
    : [{ db_name: { $nin: [...dayScoped, "business_day_events"] } }, { db_name: "business_day_events", occurredAt: { $gte: dayEventsFrom } }];
  return {
    whole: { $or: [...dayEvents, { db_name: { $exists: false } }] },
    day: {
      $or: [
        { db_name: "checks" },
        ...(plan.kind === "open" ? [{ db_name: "check_events", businessDayId: plan.dayId }] : []),
        { db_name: "check_events", occurredAt: { $gte: horizon } },
        { db_name: { $in: [...DAY_LINKED_COLLECTIONS] }, createdAt: { $gte: horizon } },
        // Event documents carry no createdAt (their schema forbids it): a marketplace order of the day is known by
        // when it happened, or the dashboard would never offer it.
        { db_name: { $in: [...DAY_LINKED_COLLECTIONS] }, occurredAt: { $gte: horizon } },
      ],
    },
  };
}

export function planOfState(s: Pick<BusinessDayState, "status" | "currentBusinessDayId" | "openedAt" | "closedAt">): DayPlan {
  if (s.status === "open" && s.currentBusinessDayId && s.openedAt) return { kind: "open", dayId: s.currentBusinessDayId, openedAt: s.openedAt };
  return s.closedAt ? { kind: "closed", since: s.closedAt } : { kind: "closed" };
}

function checkAborted(signal?: AbortSignal): void {
  if (signal?.aborted) throw new Error(PLAN_ABORT_TEXT);
}

function asDayEvent(d: PouchDoc): LooseDayEvent | null {
  try {
    const e = validateDocument("business_day_events", d, "stored");
    return { _id: e._id, occurredAt: e.occurredAt, terminalId: e.terminalId, eventType: e.eventType, schemaVersion: e.schemaVersion, payload: e.payload };
  } catch {
    return null;
  }
}

async function foldRemoteDays(remote: PouchDatabase, signal?: AbortSignal): Promise<DayPlan> {
  const feed = remote.changes({ since: 0, include_docs: true, filter: "_selector", selector: { db_name: "business_day_events" } });
  const onAbort = () => (feed as unknown as { cancel?: () => void }).cancel?.();
  signal?.addEventListener("abort", onAbort, { once: true });
  try {
    const { results } = await feed;
    checkAborted(signal);
    const events = results.flatMap((r) => (r.doc && !r.deleted ? (asDayEvent(r.doc) ?? []) : []));
    return planOfState(foldBusinessDay(events));
  } finally {
    signal?.removeEventListener("abort", onAbort);
  }
}

export async function readDayPlan(remote: PouchDatabase, readAuthority: ReadAuthority | null, signal?: AbortSignal): Promise<DayPlan> {
  checkAborted(signal);
  const hub = hubAddressOf(remote);
  let plan: DayPlan | null = null;
  if (hub !== null && readAuthority !== null) {
    const authority = await readAuthority(hub.baseUrl, hub.pairingKey, signal);
    checkAborted(signal);
    if (authority !== null) plan = { ...planOfState(authority), authority };
  }
  plan ??= await foldRemoteDays(remote, signal);
  return plan.kind === "open" ? ((await laterDay(remote, plan, signal)) ?? plan) : plan;
}

const DAY_EVENT_PREFIX = STREAMS.business_day_events.prefix;

// The last read of each remote's business-day events and the sequence it was read at: a start reads them for its
// plan and again for its pull's bound (a year's 730, 400 KB), and a remote that took no write since holds the same.
const lastDayEvents = new WeakMap<PouchDatabase, { seq: number | string; docs: readonly PouchDoc[] }>();

/** The business-day events of a remote; few beside the history (two a day), and their ids share a prefix. */
async function dayEvents(remote: PouchDatabase, signal?: AbortSignal): Promise<readonly PouchDoc[]> {
  // Read before the events: a write after it makes the next reading's sequence differ, so no read is taken twice.
  const seq = await remote.info().then((i) => i.update_seq as number | string | undefined, () => undefined);
  checkAborted(signal);
  const kept = lastDayEvents.get(remote);
  if (seq !== undefined && kept !== undefined && kept.seq === seq) return kept.docs;
  const { rows } = await remote.allDocs({ startkey: DAY_EVENT_PREFIX, endkey: `${DAY_EVENT_PREFIX}\ufff0`, include_docs: true });
  checkAborted(signal);
  const docs = rows.flatMap((r) => (r.doc ? [r.doc] : []));
  if (seq !== undefined) lastDayEvents.set(remote, { seq, docs });
  return docs;
}

/**
 * A day opened or closed after an open day whose close the remote lacks: a hub still filling its history (a new
 * primary's, from the cloud in history order) answers with the last old day it holds, whose close has not come
 * yet; the day is the latest opening or close it holds. Null when the open day stands.
 */
async function laterDay(remote: PouchDatabase, plan: Extract<DayPlan, { kind: "open" }>, signal?: AbortSignal): Promise<DayPlan | null> {
  const openedMs = Date.parse(plan.openedAt);
  if (!Number.isFinite(openedMs)) return null;
  const events = (await dayEvents(remote, signal)).filter((d) => typeof d.occurredAt === "string");
  if (events.some((d) => d.eventType === "business_day_closed" && targetOf(d) === plan.dayId)) return null;
  let latest: { id: string; at: string; ms: number } | null = null;
  for (const d of events) {
    const ms = Date.parse(d.occurredAt as string);
    if (d.eventType === "business_day_opened" && ms > openedMs && (latest === null || ms > latest.ms)) latest = { id: d._id, at: d.occurredAt as string, ms };
  }
  if (latest === null) return null;
  const close = events.find((d) => d.eventType === "business_day_closed" && targetOf(d) === latest.id);
  return close ? { kind: "closed", since: close.occurredAt as string } : { kind: "open", dayId: latest.id, openedAt: latest.at };
}

/** The opening a close names. */
export function targetOf(d: PouchDoc): unknown {
  return typeof d.payload === "object" && d.payload !== null ? (d.payload as { targetOpenEventId?: unknown }).targetOpenEventId : undefined;
}

/** A sequence's place in the feed: a number, or the number a text sequence starts with; null when neither. */
function seqRank(seq: number | string): number | null {
  if (typeof seq === "number") return Number.isFinite(seq) ? seq : null;
  const n = Number.parseInt(seq, 10);
  return Number.isFinite(n) ? n : null;
}

/**
 * The plan with the hub's sequence from which its day's pull may start: the close before its day (a closed plan:
 * its own close), as what the day's pull reads reaches the hub after that close, so the pull need not make the hub
 * read its whole history for it. Not past the open day's own opening, though: a hub that received the day before its
 * history (a new primary's, given today's opening and checks first, the old days from the cloud after them) holds
 * the old close after the day's documents. The plan as it was when no such close is known (the first day) or the
 * hub cannot say: the pull then starts from the beginning, slower but whole.
 */
export async function withPullSince(remote: PouchDatabase, plan: DayPlan, signal?: AbortSignal): Promise<DayPlan> {
  return logged(plan, (await nearPlan(remote, plan, signal)) ?? (await boundedPlan(remote, plan, signal)));
}

/** withPullSince from every business-day event the hub holds: what the read of the last days must equal. */
export async function withPullSinceFromAllDays(remote: PouchDatabase, plan: DayPlan, signal?: AbortSignal): Promise<DayPlan> {
  return boundedPlan(remote, plan, signal);
}

/** How far back from the plan's time the close before it is looked for first (a year holds 730 day events). */
export const NEAR_DAYS_MS = 7 * 86_400_000;
// A time written with an offset sorts as text up to 14 hours away from where it lies: a close found at least this
// far inside the days read is later than any the text bound may have left out.
const OFFSET_SLACK_MS = 86_400_000;

/**
 * The bound from the business-day events of the days before the plan's time only, with their sequences, in one
 * read; null when those days hold no close well inside them or lack the day's opening (the caller reads them all).
 */
async function nearPlan(remote: PouchDatabase, plan: DayPlan, signal?: AbortSignal): Promise<DayPlan | null> {
  const limitMs = Date.parse((plan.kind === "open" ? plan.openedAt : plan.since) ?? "");
  if (!Number.isFinite(limitMs)) return null;
  const fromMs = limitMs - NEAR_DAYS_MS;
  try {
    const { results } = await remote.changes({
      filter: "_selector", include_docs: true,
      selector: { db_name: "business_day_events", occurredAt: { $gte: new Date(fromMs).toISOString() } },
    });
    checkAborted(signal);
    // By id, as a read of them all gives them, so that two closes at the same time give the same one.
    const events = results.flatMap((r) => (r.doc && !r.deleted ? [r.doc] : [])).sort((a, b) => compareUtf8(a._id, b._id));
    const last = latestClose(events, plan);
    if (last === null || last.ms < fromMs + OFFSET_SLACK_MS) return null;
    const seqOf = (id: string) => results.find((r) => r.id === id)?.seq;
    const closeSeq = seqOf(last.d._id);
    if (closeSeq === undefined) return null;
    if (plan.kind === "closed") return { ...plan, pullSince: closeSeq };
    const openSeq = seqOf(plan.dayId);
    if (openSeq === undefined) return null;
    const since = sinceBeforeOpening(closeSeq, openSeq);
    return since === undefined ? plan : { ...plan, pullSince: since };
  } catch (e) {
    if (signal?.aborted) throw e;
    return null;
  }
}

function logged(plan: DayPlan, bounded: DayPlan): DayPlan {
  // Which part of the hub's feed a day's pull reads: what to look at first when a day's documents are missing.
  log.info(`[gün planı] ${dayKey(plan)} çekimi ${bounded.pullSince ?? 0} sırasından`);
  return bounded;
}

/** `events`: the hub's day events when the caller has already read them. */
async function boundedPlan(remote: PouchDatabase, plan: DayPlan, signal?: AbortSignal, events?: readonly PouchDoc[]): Promise<DayPlan> {
  const limitMs = Date.parse((plan.kind === "open" ? plan.openedAt : plan.since) ?? "");
  if (!Number.isFinite(limitMs)) return plan;
  try {
    const last = latestClose(events ?? (await dayEvents(remote, signal)), plan);
    if (last === null) return plan;
    const ids = plan.kind === "open" ? [last.d._id, plan.dayId] : [last.d._id];
    // By the events' collection, which the hub's index answers from the few changes of day events; the same rows
    // by id made it read its whole feed (a year's 266,000 changes) for two documents.
    const { results } = await remote.changes({ filter: "_selector", selector: { db_name: "business_day_events", _id: { $in: ids } } });
    checkAborted(signal);
    const seqOf = (id: string) => results.find((r) => r.id === id)?.seq;
    const closeSeq = seqOf(last.d._id);
    if (closeSeq === undefined) return plan;
    if (plan.kind === "open") {
      const since = sinceBeforeOpening(closeSeq, seqOf(plan.dayId));
      return since === undefined ? plan : { ...plan, pullSince: since };
    }
    return { ...plan, pullSince: closeSeq };
  } catch (e) {
    if (signal?.aborted) throw e;
    return plan;
  }
}

/**
 * Where the primary's business-day part may start on the hub: as the day's pull of the plan's day, and with no day
 * open, as that of the day the last close ended (its horizon lies in that day). None to pull from the beginning.
 */
export async function primaryDaySince(remote: PouchDatabase, plan: DayPlan, signal?: AbortSignal): Promise<number | string | undefined> {
  return (await primaryDayBounds(remote, plan, signal)).since;
}

/**
 * What the primary's page reads of the hub's history: where its business-day part may start (primaryDaySince), and
 * from when it needs the business-day events: from the opening of the day the last close up to the plan's day
 * ended, so the fold meets that day whole and the open day after it (a year holds 730 of them, which no screen of
 * the open day reads). None for the events: every one (no close known, or the events could not be read).
 */
export async function primaryDayBounds(
  remote: PouchDatabase,
  plan: DayPlan,
  signal?: AbortSignal,
): Promise<{ since?: number | string; dayEventsFrom?: string }> {
  const events = await dayEvents(remote, signal);
  const dayEventsFrom = lastClosedDayOpening(events, plan);
  const from = dayEventsFrom === undefined ? {} : { dayEventsFrom: shifted(dayEventsFrom) };
  if (plan.kind === "open") {
    const since = logged(plan, await boundedPlan(remote, plan, signal, events)).pullSince;
    // The first day: no close before it, so its own opening is the first event it needs.
    const first = dayEventsFrom === undefined && !events.some((d) => d.eventType === "business_day_closed") ? { dayEventsFrom: shifted(plan.openedAt) } : from;
    return { ...(since === undefined ? {} : { since }), ...first };
  }
  if (plan.since === undefined) return {};
  const close = events.find((d) => d.eventType === "business_day_closed" && d.occurredAt === plan.since);
  const dayId = close ? targetOf(close) : undefined;
  const opening = events.find((d) => d._id === dayId && d.eventType === "business_day_opened");
  if (typeof dayId !== "string" || typeof opening?.occurredAt !== "string") return from;
  const day: DayPlan = { kind: "open", dayId, openedAt: opening.occurredAt };
  const since = logged(day, await boundedPlan(remote, day, signal, events)).pullSince;
  return { ...(since === undefined ? {} : { since }), ...from };
}

/** The latest close at or before the plan's time (its opening, or the close it was read at); null when none. */
function latestClose(events: readonly PouchDoc[], plan: DayPlan): { d: PouchDoc; ms: number } | null {
  const limitMs = Date.parse((plan.kind === "open" ? plan.openedAt : plan.since) ?? "");
  if (!Number.isFinite(limitMs)) return null;
  let last: { d: PouchDoc; ms: number } | null = null;
  for (const d of events) {
    if (d.eventType !== "business_day_closed" || typeof d.occurredAt !== "string") continue;
    const ms = Date.parse(d.occurredAt);
    if (ms <= limitMs && (last === null || ms > last.ms)) last = { d, ms };
  }
  return last;
}

/** When the day the latest close at or before the plan's time ended was opened; none when no such close and opening. */
function lastClosedDayOpening(events: readonly PouchDoc[], plan: DayPlan): string | undefined {
  const last = latestClose(events, plan);
  if (last === null) return undefined;
  const opening = events.find((d) => d._id === targetOf(last.d) && d.eventType === "business_day_opened");
  return typeof opening?.occurredAt === "string" && Date.parse(opening.occurredAt) <= last.ms ? opening.occurredAt : undefined;
}

/** The close's sequence when the opening came after it; else the sequence just before the opening; none to pull whole. */
function sinceBeforeOpening(closeSeq: number | string, openSeq: number | string | undefined): number | string | undefined {
  if (openSeq === undefined) return undefined;
  const close = seqRank(closeSeq);
  const open = seqRank(openSeq);
  if (close === null || open === null) return undefined;
  if (close < open) return closeSeq;
  return typeof openSeq === "number" && openSeq > 1 ? openSeq - 1 : undefined;
}
