// A satellite's daily database: made ready for a day (after reporting what the old day never delivered), filled at
// the first attach, and absorbed into the master when the register becomes the primary. Every change of it runs
// in one queue per registry, so that a rollover and an attach never recreate it under each other.
import { log } from "../../infrastructure/log";
import {
  initialReplication as replicateInitially,
  isDesignDoc,
  type LocalDatabaseRegistry,
  type PouchDatabase,
  type PouchDoc,
} from "../../infrastructure/pouchdb";
import { dayKey, dayPullSelector, persistentPullSelector, readDayPlan, withPullSince, type DayPlan, type ReadAuthority } from "./plan";
import { countUnsent, unsentReport, type DiscardedUnsentReport } from "./unsent";

export const SATELLITE_DAY_MARKER = "_local/tezgaro-satellite-day";

export class DailyUnsentVerificationError extends Error {
  override readonly name = "DailyUnsentVerificationError";
  constructor() {
    super("Eski günün teslim durumu doğrulanamadı; yerel günlük veri silinmeden korundu.");
  }
}

export class DailyAbsorptionIncompleteError extends Error {
  override readonly name = "DailyAbsorptionIncompleteError";
  constructor(
    readonly missingIds: readonly string[],
    readonly docWriteFailures: number,
  ) {
    super(
      `Devralma aktarımında günlük veritabanından ${missingIds.length} kayıt ana depoya aktarılamadı` +
        (docWriteFailures > 0 ? ` (doc_write_failures=${docWriteFailures})` : "") +
        (missingIds.length > 0 ? `: ${missingIds.slice(0, 5).join(", ")}` : ""),
    );
  }
}

const queues = new WeakMap<LocalDatabaseRegistry, Promise<unknown>>();

/** Runs a change of the daily database after every one queued before it; a failed step does not stop the queue. */
export function inDailyQueue<T>(registry: LocalDatabaseRegistry, step: () => Promise<T>): Promise<T> {
  const run = (queues.get(registry) ?? Promise.resolve()).then(step);
  queues.set(registry, run.catch(() => undefined));
  return run;
}

export interface DayMarker {
  key: string;
  transitionVersion?: number;
  primaryGeneration?: number;
}

export async function readMarker(daily: PouchDatabase): Promise<DayMarker | null> {
  try {
    const doc = await daily.get(SATELLITE_DAY_MARKER);
    return typeof doc.key === "string" ? (doc as unknown as DayMarker) : null;
  } catch {
    return null;
  }
}

async function writeMarker(daily: PouchDatabase, plan: DayPlan, withAuthority: boolean): Promise<void> {
  const a = withAuthority ? plan.authority : undefined;
  const marker: PouchDoc = {
    _id: SATELLITE_DAY_MARKER,
    key: dayKey(plan),
    ...(a ? { transitionVersion: a.transitionVersion } : {}),
    ...(a && a.primaryGeneration !== null ? { primaryGeneration: a.primaryGeneration } : {}),
  };
  const earlier = await daily.get(SATELLITE_DAY_MARKER).catch(() => null);
  await daily.put(earlier?._rev ? { ...marker, _rev: earlier._rev } : marker);
}

/** Recreates the daily database for a plan unless it holds that day already. */
export function prepareDailyDatabase(
  registry: LocalDatabaseRegistry,
  plan: DayPlan,
  report: { remote: PouchDatabase; onDiscarded?: (r: DiscardedUnsentReport) => void } | null = null,
  guard: { assertActive?: () => void } = {},
): Promise<PouchDatabase> {
  return inDailyQueue(registry, async () => {
    guard.assertActive?.();
    const daily = registry.enableDaily();
    if ((await readMarker(daily))?.key === dayKey(plan)) return daily;
    // Writes from the count on wait for the new day: one landing after it would be dropped unreported.
    await registry.holdDailyWrites();
    try {
      if (report !== null) {
        const r = await unsentReport(daily, registry.master, report.remote, report.onDiscarded);
        if (!r.ok) throw new DailyUnsentVerificationError();
      }
      guard.assertActive?.();
      const fresh = await registry.recreateDaily();
      await writeMarker(fresh, plan, true);
      return fresh;
    } finally {
      registry.releaseDailyWrites(daily);
    }
  });
}

export type InitialReplication = typeof replicateInitially;

export interface InitialAttachOptions {
  registry: LocalDatabaseRegistry;
  remote: PouchDatabase;
  readAuthority: ReadAuthority | null;
  initialReplication?: InitialReplication;
  onProgress?: (docs: number) => void;
  onDiscarded?: (r: DiscardedUnsentReport) => void;
  signal?: AbortSignal;
  assertActive?: () => void;
}

async function holdsAnyDocument(db: PouchDatabase): Promise<boolean> {
  const { rows } = await db.allDocs({ limit: 2 });
  return rows.some((r) => !r.id.startsWith("_design/"));
}

/** Brings the master's persistent collections and the daily database of the current day in; gives that day's plan. */
export async function initialSatelliteAttach(o: InitialAttachOptions): Promise<DayPlan> {
  const assertActive = o.assertActive ?? (() => undefined);
  const replicate = o.initialReplication ?? replicateInitially;
  const plan = await readDayPlan(o.remote, o.readAuthority, o.signal);
  assertActive();
  const { sameDay, populated } = await inDailyQueue(o.registry, async () => {
    assertActive();
    const daily = o.registry.enableDaily();
    const same = (await readMarker(daily))?.key === dayKey(plan);
    const populatedMaster = await holdsAnyDocument(o.registry.master);
    if (!same) {
      await o.registry.holdDailyWrites();
      try {
        const r = await unsentReport(daily, o.registry.master, o.remote, o.onDiscarded);
        if (!r.ok) throw new DailyUnsentVerificationError();
        assertActive();
        const fresh = await o.registry.recreateDaily();
        await writeMarker(fresh, plan, false);
      } finally {
        o.registry.releaseDailyWrites(daily);
      }
    }
    return { sameDay: same, populated: populatedMaster };
  });
  if (sameDay && populated) return plan;
  assertActive();
  const written = { persistent: 0, day: 0 };
  const progress = () => o.onProgress?.(written.persistent + written.day);
  // The two pulls fill different databases and neither needs the other: run at once, the hub's answers to one
  // arrive while the page writes the other's batch, where one after the other each waited for the hub in turn.
  const persistent = replicate(o.registry.master, o.remote, (n) => ((written.persistent = n), progress()), persistentPullSelector(), o.signal);
  const day = pullDay(o, plan, replicate, (n) => ((written.day = n), progress()));
  // Both settle before the attach goes on or fails: a pull still writing must not outlive the attach.
  const [p, d] = await Promise.allSettled([persistent, day]);
  if (p.status === "rejected") throw p.reason;
  if (d.status === "rejected") throw d.reason;
  return d.value;
}

/** The daily database's pull for the plan's day, again for the new day when the day changes meanwhile. */
async function pullDay(o: InitialAttachOptions, first: DayPlan, replicate: InitialReplication, onProgress: (docs: number) => void): Promise<DayPlan> {
  const assertActive = o.assertActive ?? (() => undefined);
  let plan = first;
  for (;;) {
    assertActive();
    const daily = o.registry.daily ?? o.registry.enableDaily();
    plan = await withPullSince(o.remote, plan, o.signal);
    const since = plan.pullSince !== undefined ? { since: plan.pullSince } : {};
    await replicate(daily, o.remote, onProgress, dayPullSelector(plan), o.signal, since);
    assertActive();
    const again = await readDayPlan(o.remote, o.readAuthority, o.signal);
    if (dayKey(again) === dayKey(plan)) return plan;
    log.info(`[satellite] gün bağlanırken değişti (${dayKey(plan)} → ${dayKey(again)}); günlük yeniden çekiliyor`);
    plan = again;
    assertActive();
    await prepareDailyDatabase(o.registry, plan, { remote: o.remote, ...(o.onDiscarded ? { onDiscarded: o.onDiscarded } : {}) }, { assertActive });
  }
}

function replicateOnce(
  from: PouchDatabase,
  to: PouchDatabase,
  filter: (d: PouchDoc) => boolean = (d) => !isDesignDoc(d),
): Promise<{ docs_written?: number; doc_write_failures?: number }> {
  return new Promise((resolve, reject) => {
    // Without a checkpoint every document is offered again: a retry after refused writes must not skip them.
    const rep = from.replicate.to(to, { filter, batch_size: 500, checkpoint: false, since: 0 });
    rep.on("complete", resolve);
    rep.on("error", reject);
  });
}

/** Copies the daily database into the master before the register serves as the primary; gives what was written. */
export function absorbDailyDatabase(registry: LocalDatabaseRegistry): Promise<number> {
  return inDailyQueue(registry, async () => {
    const daily = registry.daily;
    if (daily === null) return 0;
    // Held from before the copy: a write landing after it would stay in a database the primary never sends.
    await registry.holdDailyWrites();
    try {
      const written = await copyIntoMaster(daily, registry.master);
      await registry.retireDaily();
      return written;
    } finally {
      // After a failed copy the held writes go to the daily database, which is kept for the next attempt.
      registry.releaseDailyWrites(daily);
    }
  });
}

const isDayEvent = (d: PouchDoc) => d.db_name === "business_day_events";

/**
 * Gives a new primary's own hub the business-day events this register holds (the open day's opening) before the
 * hub fills its history from the cloud: the hub's day authority then names the current day from the start, not
 * each old day in turn as the history replicates in (a following satellite walked through them one by one).
 * Gives the number written.
 */
export async function seedHubDayEvents(registry: LocalDatabaseRegistry, hub: PouchDatabase): Promise<number> {
  let written = 0;
  for (const db of [registry.master, registry.daily]) {
    if (db === null) continue;
    const result = await replicateOnce(db, hub, isDayEvent);
    if ((result.doc_write_failures ?? 0) > 0) throw new Error(`İş günü kayıtları yeni ana kasaya yazılamadı (${result.doc_write_failures})`);
    written += result.docs_written ?? 0;
  }
  return written;
}

async function copyIntoMaster(daily: PouchDatabase, master: PouchDatabase): Promise<number> {
  if (!(await holdsAnyDocument(daily))) return 0;
  const result = await replicateOnce(daily, master);
  const failures = result.doc_write_failures ?? 0;
  const missing = [...(await countUnsent(daily, master))];
  if (failures > 0 || missing.length > 0) {
    log.warn(`[takeover] günlük veritabanı aktarımı eksik (failures=${failures}, missing=${missing.length}); günlük depo korunuyor`);
    throw new DailyAbsorptionIncompleteError(missing, failures);
  }
  return result.docs_written ?? 0;
}
