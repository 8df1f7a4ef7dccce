// One-time replications: the full push at attach (remembered per application version once it went through
// whole) and the initial pull with progress.
import { log } from "../../log";
import { errorText, notDesignDoc, type PouchDatabase, type PouchDoc, type PouchEmitter } from "./pouch";

export const RECONCILE_MARKER_ID = "_local/tezgaro-reconcile-push";
export const RECONCILE_ABORT_TEXT = "reconcilePushOnce iptal edildi";
export const INITIAL_ABORT_TEXT = "İlk replikasyon iptal edildi";

export type ReconcileOutcome = "pushed" | "skipped" | "partial" | "failed";

interface ReplicationResult {
  ok?: boolean;
  docs_written?: number;
  doc_write_failures?: number;
  errors?: unknown[];
}

function finished(rep: PouchEmitter, signal: AbortSignal | undefined, abortText: string): Promise<ReplicationResult> {
  return new Promise((resolve, reject) => {
    const onAbort = () => {
      rep.cancel();
      reject(new Error(abortText));
    };
    if (signal?.aborted) return onAbort();
    signal?.addEventListener("abort", onAbort, { once: true });
    rep.on("complete", (r: ReplicationResult) => {
      signal?.removeEventListener("abort", onAbort);
      resolve(r);
    });
    rep.on("error", (e: unknown) => {
      signal?.removeEventListener("abort", onAbort);
      reject(e);
    });
  });
}

export async function reconcilePushOnce(
  local: PouchDatabase,
  remote: PouchDatabase,
  version: string,
  signal?: AbortSignal,
  options: { force?: boolean } = {},
): Promise<ReconcileOutcome> {
  if (signal?.aborted) return "failed";
  let marker: PouchDoc | null = null;
  try {
    marker = await local.get(RECONCILE_MARKER_ID);
  } catch {
    marker = null;
  }
  if (!options.force && marker?.version === version) return "skipped";
  let denied = 0;
  try {
    const rep = local.replicate.to(remote, { since: 0, checkpoint: false, batch_size: 500, timeout: false, filter: notDesignDoc });
    rep.on("denied", () => void denied++);
    const result = await finished(rep, signal, RECONCILE_ABORT_TEXT);
    const clean = denied === 0 && (result.doc_write_failures ?? 0) === 0 && result.ok !== false && (result.errors ?? []).length === 0;
    if (!clean) return "partial";
    await local.put({ _id: RECONCILE_MARKER_ID, ...(marker?._rev ? { _rev: marker._rev } : {}), version });
    return "pushed";
  } catch (e) {
    log.warn("[live-sync] Tam gönderim tamamlanamadı", errorText(e));
    return "failed";
  }
}

export async function initialReplication(
  local: PouchDatabase,
  remote: PouchDatabase,
  onProgress?: (docsWritten: number) => void,
  selector?: Record<string, unknown>,
  signal?: AbortSignal,
  o: { since?: number | string } = {},
): Promise<{ docsWritten: number }> {
  const rep = local.replicate.from(remote, {
    batch_size: 500,
    batches_limit: 50,
    timeout: false,
    ...(selector ? { selector } : {}),
    ...(o.since !== undefined ? { since: o.since } : {}),
  });
  rep.on("change", (info: { docs_written?: number }) => onProgress?.(info.docs_written ?? 0));
  const result = await finished(rep, signal, INITIAL_ABORT_TEXT);
  return { docsWritten: result.docs_written ?? 0 };
}
