// A satellite's live sync: the master with the persistent collections, the daily database with the current day.
// When the primary opens or closes a day, the daily database is thrown away (after its unsent records are counted
// and reported) and the new day is pulled; a failed rollover is retried with back-off. The day changes once the
// day's pull has caught up with the feed: a hub filling its history delivers many old openings and closes in a row,
// and only the day current after them is the one to take.
import { log } from "../../infrastructure/log";
import {
  nextBackoff,
  startLiveSync,
  type LiveSync,
  type LiveSyncState,
  type LiveSyncStatus,
  type LocalDatabaseRegistry,
  type PouchDatabase,
  type PouchDoc,
  type ProjectDocuments,
} from "../../infrastructure/pouchdb";
import { platformRuntime, type Cancel } from "../../infrastructure/runtime";
import { swallow } from "../../shared/swallowed";
import { SATELLITE_DAY_MARKER, inDailyQueue, DailyUnsentVerificationError } from "./daily-database";
import { dayKey, dayPullSelector, targetOf, persistentPullSelector, readDayPlan, withPullSince, type DayPlan, type ReadAuthority } from "./plan";
import { unsentReport, type DiscardedUnsentReport } from "./unsent";

export const SATELLITE_SYNC_TEXTS = {
  noDaily: "SatelliteLiveSync: günlük veritabanı açık değil.",
  cancelled: "SatelliteLiveSync iptal edildi",
} as const;

export interface SatelliteLiveSyncOptions {
  registry: LocalDatabaseRegistry;
  remote: PouchDatabase;
  project: ProjectDocuments;
  plan: DayPlan;
  readAuthority: ReadAuthority | null;
  initialDiscarded?: DiscardedUnsentReport | null;
  onError: (error: unknown) => void;
  /** The new day's database and the plan it was made for (its authority, when the primary gave one). */
  onDailyReplaced?: (db: PouchDatabase, plan: DayPlan) => Promise<void> | void;
  /** Starts a live sync engine; tests may count or replace them. */
  engine?: typeof startLiveSync;
  backoff?: (previousMs: number) => number;
}

const STATE_RANK: Record<LiveSyncState, number> = { idle: 0, syncing: 1, connecting: 2, error: 3 };

export function rollsOver(plan: DayPlan, docs: readonly PouchDoc[]): boolean {
  return docs.some((d) => {
    if (d.db_name !== "business_day_events") return false;
    if (plan.kind === "closed") return d.eventType === "business_day_opened";
    return d.eventType === "business_day_closed" && targetOf(d) === plan.dayId;
  });
}

export function mergeStatus(m: LiveSyncStatus, d: LiveSyncStatus): LiveSyncStatus {
  return {
    state: STATE_RANK[d.state] > STATE_RANK[m.state] ? d.state : m.state,
    lastError: m.lastError ?? d.lastError,
    lastProjectionError: m.lastProjectionError ?? d.lastProjectionError,
    lastDenied: m.lastDenied ?? d.lastDenied,
    docsPushed: m.docsPushed + d.docsPushed,
    docsPulled: m.docsPulled + d.docsPulled,
    docsDenied: m.docsDenied + d.docsDenied,
    pendingProjections: m.pendingProjections + d.pendingProjections,
    lastPushAt: [m.lastPushAt, d.lastPushAt].filter((x): x is string => x !== null).sort().at(-1) ?? null,
    pendingChanges: m.pendingChanges === null || d.pendingChanges === null ? null : m.pendingChanges + d.pendingChanges,
  };
}

export class SatelliteLiveSync {
  plan: DayPlan;
  private readonly masterEngine: LiveSync;
  private dailyEngine: LiveSync | null = null;
  private cancelled = false;
  private running: Promise<void> | null = null;
  private wanted = false;
  private pending: PouchDatabase | null = null;
  /** The day's pull saw an opening or close that changes the day; the rollover waits for the pull to catch up. */
  private rolloverDue = false;
  private retryTimer: Cancel | null = null;
  private retryDelay = 0;
  private discarded: DiscardedUnsentReport | null;
  private onDailyReplaced: ((db: PouchDatabase, plan: DayPlan) => Promise<void> | void) | null;
  private readonly engine: typeof startLiveSync;

  constructor(private readonly o: SatelliteLiveSyncOptions) {
    this.plan = o.plan;
    this.discarded = o.initialDiscarded ?? null;
    this.onDailyReplaced = o.onDailyReplaced ?? null;
    this.engine = o.engine ?? startLiveSync;
    if (o.registry.daily === null) throw new Error(SATELLITE_SYNC_TEXTS.noDaily);
    this.masterEngine = this.engine({
      local: o.registry.master, remote: o.remote, registry: o.registry, project: o.project, pullSelector: persistentPullSelector(),
    });
    this.startDaily();
  }

  bindDailyReplaced(fn: (db: PouchDatabase, plan: DayPlan) => Promise<void> | void): void {
    this.onDailyReplaced = fn;
  }

  discardedUnsent(): DiscardedUnsentReport | null {
    return this.discarded;
  }

  requestRollover(): Promise<void> {
    if (this.cancelled) return Promise.resolve();
    if (this.running) {
      this.wanted = true;
      return this.running;
    }
    const run = this.rollover().finally(() => {
      this.running = null;
      if (this.wanted && !this.cancelled) {
        this.wanted = false;
        void this.requestRollover();
      }
    });
    this.running = run;
    return run;
  }

  /** Settles once no rollover runs or is wanted. */
  async whenSettled(): Promise<void> {
    while (this.running) await this.running;
  }

  cancel(): void {
    this.cancelled = true;
    this.pending = null;
    this.retryTimer?.();
    this.retryTimer = null;
    this.masterEngine.cancel();
    this.dailyEngine?.cancel();
  }

  async stopped(): Promise<void> {
    await Promise.all([this.masterEngine.stopped(), this.dailyEngine?.stopped(), this.running?.catch(() => undefined)]);
  }

  /** Both databases' pushes (the day's writes go to the daily one, the persistent collections' to the master). */
  async whenPushed(withinMs: number): Promise<void> {
    await Promise.all([this.masterEngine.whenPushed(withinMs), this.dailyEngine?.whenPushed(withinMs)]);
  }

  getStatus(): LiveSyncStatus {
    const m = this.masterEngine.getStatus();
    if (this.dailyEngine === null) return { ...m, state: "connecting" };
    return mergeStatus(m, this.dailyEngine.getStatus());
  }

  private startDaily(): void {
    const daily = this.o.registry.daily;
    if (daily === null || this.cancelled) return;
    const plan = this.plan;
    this.rolloverDue = false;
    this.dailyEngine = this.engine({
      local: daily,
      remote: this.o.remote,
      registry: this.o.registry,
      project: this.o.project,
      pullSelector: dayPullSelector(plan),
      ...(plan.pullSince !== undefined ? { pullSince: plan.pullSince } : {}),
      onPulled: (docs) => {
        if (this.plan === plan && rollsOver(plan, docs)) this.rolloverDue = true;
      },
      onPullCaughtUp: () => {
        if (this.plan !== plan || !this.rolloverDue) return;
        this.rolloverDue = false;
        void this.requestRollover();
      },
    });
  }

  private scheduleRetry(): void {
    if (this.cancelled) return;
    this.retryDelay = (this.o.backoff ?? ((d: number) => nextBackoff(d)))(this.retryDelay);
    this.retryTimer?.();
    this.retryTimer = platformRuntime().scheduler.after(() => {
      this.retryTimer = null;
      void this.requestRollover();
    }, this.retryDelay);
  }

  private fail(error: unknown): void {
    this.o.onError(error);
    this.scheduleRetry();
  }

  private async handOver(): Promise<boolean> {
    const db = this.pending;
    if (db === null) return true;
    try {
      await this.onDailyReplaced?.(db, this.plan);
      if (this.pending === db) this.pending = null;
      return true;
    } catch (e) {
      this.fail(e);
      return false;
    }
  }

  /**
   * The open day's opening as stored, from the old daily database (the pull that brought the day has it) or the hub:
   * the new database starts with it, so that a send while the day is pulled finds the day open, not none.
   */
  private async openingOf(plan: DayPlan): Promise<PouchDoc[]> {
    if (plan.kind !== "open") return [];
    const read = (db: PouchDatabase) => db.get(plan.dayId, { revs: true });
    const fromHub = () => read(this.o.remote);
    const daily = this.o.registry.daily;
    const doc = await (daily === null ? fromHub() : read(daily).catch(fromHub)).catch(swallow("daily.seed_opening", null));
    return doc === null ? [] : [doc as PouchDoc];
  }

  private settledOnDay(): void {
    this.retryDelay = 0;
    if (this.dailyEngine === null) this.startDaily();
  }

  private async rollover(): Promise<void> {
    let plan: DayPlan;
    try {
      plan = await readDayPlan(this.o.remote, this.o.readAuthority);
    } catch (e) {
      this.fail(e);
      return;
    }
    if (this.cancelled) return;
    if (dayKey(plan) === dayKey(this.plan)) {
      if (await this.handOver()) this.settledOnDay();
      return;
    }
    log.info(`[satellite] gün değişti (${dayKey(this.plan)} → ${dayKey(plan)}); günlük veri bırakılıyor`);
    plan = await withPullSince(this.o.remote, plan);
    if (this.cancelled) return;
    const seed = await this.openingOf(plan);
    if (this.cancelled) return;
    const engine = this.dailyEngine;
    this.dailyEngine = null;
    engine?.cancel();
    await engine?.stopped();
    const daily = this.o.registry.daily;
    if (daily !== null) {
      // Writes from here on wait for the new day: one landing after the count would be dropped unreported.
      await this.o.registry.holdDailyWrites();
      const r = await unsentReport(daily, this.o.registry.master, this.o.remote);
      this.discarded = r.report;
      if (!r.ok) {
        this.o.registry.releaseDailyWrites(daily);
        this.fail(new DailyUnsentVerificationError());
        return;
      }
    }
    let fresh: PouchDatabase;
    try {
      fresh = await inDailyQueue(this.o.registry, async () => {
        if (this.cancelled) throw new Error(SATELLITE_SYNC_TEXTS.cancelled);
        const db = await this.o.registry.recreateDaily(seed);
        await db.put({ _id: SATELLITE_DAY_MARKER, key: dayKey(plan) });
        return db;
      });
    } catch (e) {
      this.o.registry.releaseDailyWrites(daily);
      this.fail(e);
      return;
    }
    this.plan = plan;
    this.pending = fresh;
    if (await this.handOver()) this.settledOnDay();
  }
}
