// Watches the master for documents in conflict and resolves them: one round at a time over a queue of ids, fed
// by the start-up snapshot and the live changes feed, with failed ids queued again on a fixed interval.
import { STREAMS } from "../../domain/events/streams";
import { liveChanges, type PouchDatabase, type PouchDoc } from "../../infrastructure/pouchdb";
import { platformRuntime, type Cancel } from "../../infrastructure/runtime";
import { PartialConflictResolutionError, type ConflictResolution, type ConflictResolver } from "./resolver";

export const CONFLICT_RETRY_MS = 60_000;

export interface WatcherSnapshot {
  rows: PouchDoc[];
  updateSeq: number | string | null;
  conflicts: boolean;
}

export interface ConflictWatcherOptions {
  resolver: ConflictResolver;
  store: PouchDatabase;
  retryMs?: number;
  onResolved?: (results: ConflictResolution[]) => void;
  onError?: (error: unknown) => void;
  snapshot?: WatcherSnapshot | null;
}

const STREAM_COLLECTIONS: ReadonlySet<string> = new Set(Object.keys(STREAMS));
const inConflict = (d: PouchDoc | undefined): d is PouchDoc =>
  d !== undefined && Array.isArray(d._conflicts) && d._conflicts.length > 0 && !STREAM_COLLECTIONS.has(String(d.db_name));

/** Starts watching; the result stops it and waits for a running round. */
export function watchConflicts(o: ConflictWatcherOptions): () => Promise<void> {
  const queue = new Set<string>();
  const retryable = new Set<string>();
  let running: Promise<void> | null = null;
  let stopped = false;

  const drain = (): void => {
    if (running || stopped || queue.size === 0) return;
    const ids = [...queue];
    queue.clear();
    running = o.resolver
      .resolveIds(ids)
      .then(
        (results) => {
          if (results.length > 0) o.onResolved?.(results);
        },
        (error: unknown) => {
          if (error instanceof PartialConflictResolutionError) {
            for (const id of error.retryableIds) retryable.add(id);
            if (error.resolved.length > 0) o.onResolved?.(error.resolved);
          }
          o.onError?.(error);
        },
      )
      .finally(() => {
        running = null;
        drain();
      });
  };
  const enqueue = (id: string) => {
    queue.add(id);
    drain();
  };

  const snap = o.snapshot;
  const fromSnapshot = snap?.conflicts === true && snap.updateSeq !== null;
  if (fromSnapshot) for (const d of snap.rows) if (inConflict(d)) queue.add(d._id);
  const feed = liveChanges(o.store, { since: fromSnapshot ? snap.updateSeq! : 0, include_docs: true, conflicts: true });
  feed.on("change", (change: { doc?: PouchDoc }) => {
    if (inConflict(change.doc)) enqueue(change.doc._id);
  });
  feed.on("error", (error: unknown) => {
    if (!stopped) o.onError?.(error);
  });
  const timer: Cancel = platformRuntime().scheduler.every(() => {
    for (const id of retryable) queue.add(id);
    retryable.clear();
    drain();
  }, o.retryMs ?? CONFLICT_RETRY_MS);
  drain();

  return async () => {
    stopped = true;
    timer();
    feed.cancel();
    await running;
  };
}
