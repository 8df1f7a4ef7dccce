// Live two-way replication of a local database with its remote, with its status, the projection of pulled
// documents into the local collection databases, and restarts with back-off after an error.
import { platformRuntime, type Cancel } from "../../runtime";
import { nextBackoff } from "./backoff";
import { errorText, notDesignDoc, type PouchDatabase, type PouchDoc, type PouchSync } from "./pouch";
import type { LocalDatabaseRegistry } from "./registry";

export type LiveSyncState = "connecting" | "syncing" | "idle" | "error";

export interface LiveSyncStatus {
  state: LiveSyncState;
  lastError: string | null;
  lastProjectionError: { message: string; at: string } | null;
  docsPushed: number;
  docsPulled: number;
  docsDenied: number;
  lastDenied: { docId: string; reason: string; at: string } | null;
  lastPushAt: string | null;
  pendingChanges: number | null;
  pendingProjections: number;
}

export interface ProjectionOutcome {
  failed: { id: string; error: string }[];
}
/** Projects documents pulled into the master into the local collection databases. */
export type ProjectDocuments = (docs: PouchDoc[], registry: LocalDatabaseRegistry) => Promise<ProjectionOutcome>;

export interface LiveSyncOptions {
  local: PouchDatabase;
  remote: PouchDatabase;
  registry: LocalDatabaseRegistry;
  project: ProjectDocuments;
  onProjectionDone?: (outcome: ProjectionOutcome) => void;
  clock?: () => string;
  pullSelector?: Record<string, unknown>;
  /** Where the filtered pull starts on the remote when it knows nothing earlier can match (else its checkpoint). */
  pullSince?: number | string;
  onPulled?: (docs: PouchDoc[]) => void;
  /** The pull has caught up with the remote's feed (it waits for new changes). */
  onPullCaughtUp?: () => void;
  after?: (fn: () => void, ms: number) => Cancel;
  retryDelay?: (previousMs: number) => number;
}

export interface LiveSync {
  cancel(): void;
  stopped(): Promise<void>;
  getStatus(): LiveSyncStatus;
  /**
   * Settles once the push has written every local change made before the call to the remote, or after `withinMs`;
   * at once when the push is not keeping up (not caught up yet, failing, cancelled), where waiting gains nothing.
   */
  whenPushed(withinMs: number): Promise<void>;
}

export const STOP_WAIT_MS = 3000;

const seqNumber = (seq: unknown): number | null => (typeof seq === "number" && Number.isFinite(seq) ? seq : null);

export function startLiveSync(o: LiveSyncOptions): LiveSync {
  const after = o.after ?? ((fn, ms) => platformRuntime().scheduler.after(fn, ms));
  const clock = o.clock ?? (() => platformRuntime().clock.nowIso());
  const backoff = o.retryDelay ?? ((d: number) => nextBackoff(d));
  const status: LiveSyncStatus = {
    state: "connecting", lastError: null, lastProjectionError: null, docsPushed: 0, docsPulled: 0, docsDenied: 0,
    lastDenied: null, lastPushAt: null, pendingChanges: null, pendingProjections: 0,
  };
  let pushedThrough: number | null = null;
  /**
   * The local sequence the push itself reported done (a batch written, a batch's checkpoint), for `whenPushed`. Not
   * raised from a read of the local database as `pushedThrough` is at a pause: a write landing between the pause and
   * that read would count as pushed before the push had even seen it.
   */
  let pushConfirmed: number | null = null;
  let localSeq: number | null = null;
  let pushClean = false;
  /** The push has caught up without error since its last failure or start: a write is then pushed at once. */
  let pushKeepsUp = false;
  const pushWaiters = new Set<{ seq: number; done: () => void }>();
  let pushEvents = 0;
  let retryDelay = 0;
  let cancelled = false;
  let current: PouchSync | null = null;
  let restart: Cancel | null = null;
  const replications = new Set<Promise<void>>();
  let projections: Promise<void> = Promise.resolve();
  const unprojected = new Map<string, PouchDoc>();
  let refreshing: Promise<void> | null = null;

  const raiseLocalSeq = (seq: number | null) => {
    if (seq !== null) localSeq = Math.max(localSeq ?? seq, seq);
  };
  const releasePushWaiters = (all: boolean) => {
    for (const w of pushWaiters) if (all || (pushConfirmed !== null && pushConfirmed >= w.seq)) w.done();
  };
  const updatePending = () => {
    status.pendingChanges = localSeq === null || pushedThrough === null ? null : Math.max(0, localSeq - pushedThrough);
    releasePushWaiters(false);
  };

  function refreshPending(): Promise<void> {
    refreshing ??= (async () => {
      try {
        raiseLocalSeq(seqNumber((await o.local.info()).update_seq));
        if (pushClean && localSeq !== null && pushedThrough !== null && localSeq > pushedThrough) {
          // Design documents are never pushed: changes of them alone must not count as waiting.
          const changes = await o.local.changes({ since: pushedThrough });
          for (const c of changes.results) {
            const seq = seqNumber(c.seq);
            if (!c.id.startsWith("_design/") || seq === null) break;
            pushedThrough = Math.max(pushedThrough, seq);
          }
        }
      } catch {
        // The count stays as it was; the next status read tries again.
      } finally {
        updatePending();
        refreshing = null;
      }
    })();
    return refreshing;
  }

  async function project(batch: PouchDoc[]): Promise<void> {
    try {
      const inBatch = new Set(batch.map((d) => d._id));
      const earlier = [...unprojected.keys()].filter((id) => !inBatch.has(id));
      const again: PouchDoc[] = [];
      if (earlier.length > 0) {
        try {
          const read = await o.local.allDocs({ keys: earlier, include_docs: true });
          for (const row of read.rows) {
            if (row.doc) again.push(row.doc);
            else unprojected.delete(row.key);
          }
        } catch {
          for (const id of earlier) again.push(unprojected.get(id)!);
        }
      }
      const docs = [...batch, ...again];
      try {
        const outcome = await o.project(docs, o.registry);
        const failed = new Set(outcome.failed.map((f) => f.id));
        for (const d of docs) {
          if (failed.has(d._id)) unprojected.set(d._id, d);
          else unprojected.delete(d._id);
        }
        if (outcome.failed.length > 0) {
          status.lastProjectionError = { message: outcome.failed.map((f) => `${f.id}: ${f.error}`).join("; "), at: clock() };
        } else if (unprojected.size === 0) status.lastProjectionError = null;
        o.onProjectionDone?.(outcome);
      } catch (e) {
        for (const d of docs) unprojected.set(d._id, d);
        status.lastProjectionError = { message: errorText(e), at: clock() };
      }
    } finally {
      status.pendingProjections--;
    }
  }

  function start(): void {
    let pushError: string | null = null;
    let pullError: string | null = null;
    pushClean = false;
    pushKeepsUp = false;
    const sync = o.local.sync(o.remote, {
      live: true,
      retry: true,
      batch_size: 500,
      batches_limit: 50,
      timeout: false,
      heartbeat: 2500,
      back_off_function: backoff,
      push: { filter: notDesignDoc },
      pull: o.pullSelector ? { selector: o.pullSelector, ...(o.pullSince !== undefined ? { since: o.pullSince } : {}) } : {},
    });
    current = sync;
    const done = new Promise<void>((resolve) => {
      sync.on("complete", () => resolve());
      sync.on("error", () => resolve());
    });
    replications.add(done);
    void done.then(() => replications.delete(done));

    sync.push.on("paused", (err: unknown) => {
      const mine = ++pushEvents;
      pushError = err ? errorText(err) : null;
      pushKeepsUp = !err;
      if (err) return releasePushWaiters(true);
      pushClean = true;
      void o.local.info().then(
        (info) => {
          if (mine !== pushEvents) return;
          const seq = seqNumber(info.update_seq);
          raiseLocalSeq(seq);
          if (seq !== null) pushedThrough = Math.max(pushedThrough ?? seq, seq);
          updatePending();
        },
        () => undefined,
      );
    });
    // A batch with nothing to write (documents the remote has, as pulled ones) ends in its checkpoint alone.
    sync.push.on("checkpoint", (c: { checkpoint?: unknown } | undefined) => {
      const seq = seqNumber(c?.checkpoint);
      if (seq === null || current !== sync) return;
      pushConfirmed = Math.max(pushConfirmed ?? seq, seq);
      releasePushWaiters(false);
    });
    sync.push.on("active", () => {
      pushEvents++;
      pushError = null;
    });
    sync.pull.on("paused", (err: unknown) => {
      pullError = err ? errorText(err) : null;
      if (!err && current === sync) o.onPullCaughtUp?.();
    });
    sync.pull.on("active", () => void (pullError = null));
    sync.on("active", () => {
      if (current !== sync) return;
      status.state = "syncing";
      status.lastError = null;
      retryDelay = 0;
    });
    sync.on("change", (info: { direction: string; change: { docs?: PouchDoc[]; last_seq?: unknown } }) => {
      if (current !== sync) return;
      status.state = "syncing";
      retryDelay = 0;
      const docs = info.change.docs ?? [];
      if (info.direction === "push") {
        status.docsPushed += docs.length;
        if (docs.length > 0) status.lastPushAt = clock();
        const seq = seqNumber(info.change.last_seq);
        if (seq !== null) {
          pushedThrough = Math.max(pushedThrough ?? seq, seq);
          pushConfirmed = Math.max(pushConfirmed ?? seq, seq);
        }
        updatePending();
        return;
      }
      status.docsPulled += docs.length;
      void refreshPending();
      o.onPulled?.(docs);
      status.pendingProjections++;
      projections = projections.then(() => project(docs));
    });
    type Denial = { id?: unknown; docId?: unknown; reason?: unknown; message?: unknown; name?: unknown };
    // The sync wraps each direction's denial as {direction, doc: the error}.
    sync.on("denied", (arg: (Denial & { doc?: Denial }) | undefined) => {
      status.docsDenied++;
      const e: Denial = arg?.doc ?? arg ?? {};
      const reason = [e.reason, e.message, e.name].find((v) => typeof v === "string" && v !== "") as string | undefined;
      const docId = [e.id, e.docId].find((v) => typeof v === "string") as string | undefined;
      status.lastDenied = { docId: docId ?? "", reason: reason ?? "reddedildi", at: clock() };
    });
    sync.on("paused", () => {
      if (current !== sync) return;
      if (pushError !== null || pullError !== null) {
        status.state = "error";
        status.lastError = pushError ?? pullError;
      } else {
        status.state = "idle";
        status.lastError = null;
      }
    });
    sync.on("error", (err: unknown) => {
      if (cancelled || current !== sync) return;
      status.state = "error";
      status.lastError = errorText(err);
      current = null;
      pushKeepsUp = false;
      releasePushWaiters(true);
      sync.cancel();
      retryDelay = backoff(retryDelay);
      restart = after(() => {
        restart = null;
        if (!cancelled) start();
      }, retryDelay);
    });
  }

  start();
  return {
    cancel() {
      cancelled = true;
      releasePushWaiters(true);
      restart?.();
      restart = null;
      const sync = current;
      current = null;
      sync?.cancel();
    },
    stopped() {
      return new Promise<void>((resolve) => {
        const timer = after(resolve, STOP_WAIT_MS);
        void Promise.all([...replications, projections]).then(() => {
          timer();
          resolve();
        });
      });
    },
    getStatus() {
      void refreshPending();
      return { ...status };
    },
    whenPushed(withinMs) {
      if (cancelled || !pushKeepsUp) return Promise.resolve();
      return new Promise<void>((resolve) => {
        let timer: Cancel | null = null;
        const waiter = {
          seq: Number.POSITIVE_INFINITY,
          done: () => {
            pushWaiters.delete(waiter);
            timer?.();
            resolve();
          },
        };
        pushWaiters.add(waiter);
        timer = after(waiter.done, withinMs);
        void o.local.info().then(
          (info) => {
            const seq = seqNumber(info.update_seq);
            if (seq === null) return waiter.done();
            raiseLocalSeq(seq);
            waiter.seq = seq;
            releasePushWaiters(false);
          },
          waiter.done,
        );
      });
    },
  };
}
