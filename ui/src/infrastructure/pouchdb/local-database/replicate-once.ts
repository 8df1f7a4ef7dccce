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

export const INITIAL_BATCH = 500;

export async function initialReplication(
  local: PouchDatabase,
  remote: PouchDatabase,
  onProgress?: (docsWritten: number) => void,
  selector?: Record<string, unknown>,
  signal?: AbortSignal,
  o: { since?: number | string } = {},
): Promise<{ docsWritten: number }> {
  if (signal?.aborted) throw new Error(INITIAL_ABORT_TEXT);
  let written = 0;
  let since = o.since;
  if (await isEmpty(local)) {
    ({ written, since } = await pullIntoEmpty(local, remote, onProgress, selector, signal, since));
  }
  // From where the pull into the empty database ended (or from its checkpoint): the replication writes its own
  // checkpoint there, which the live sync starts from, and brings what the remote took meanwhile.
  const rep = local.replicate.from(remote, {
    batch_size: INITIAL_BATCH,
    batches_limit: 50,
    timeout: false,
    ...(selector ? { selector } : {}),
    ...(since !== undefined ? { since } : {}),
  });
  rep.on("change", (info: { docs_written?: number }) => onProgress?.(written + (info.docs_written ?? 0)));
  const result = await finished(rep, signal, INITIAL_ABORT_TEXT);
  return { docsWritten: written + (result.docs_written ?? 0) };
}

async function isEmpty(db: PouchDatabase): Promise<boolean> {
  const info = await db.info();
  return info.doc_count === 0 && (info.update_seq === 0 || info.update_seq === "0");
}

interface BulkGettable {
  bulkGet(o: { docs: { id: string; rev: string }[]; revs: boolean; latest: boolean; attachments?: boolean }): Promise<{
    results: { id: string; docs: ({ ok: PouchDoc } | { error: unknown })[] }[];
  }>;
}

type ChangesPage = { results: { id: string; changes?: { rev: string }[] }[]; last_seq: number | string };

/**
 * A first pull into an empty database: the remote's changes read a batch ahead, each batch's leaves fetched with
 * their histories and written as they are. What a replication does besides (asking the local database which
 * revisions it lacks, which an empty one lacks all of, and a checkpoint on both sides after every batch) is left
 * out; the replication after it writes the checkpoint once, where this pull ended. Gives what was written and the
 * remote's sequence it read through.
 */
async function pullIntoEmpty(
  local: PouchDatabase,
  remote: PouchDatabase,
  onProgress: ((docsWritten: number) => void) | undefined,
  selector: Record<string, unknown> | undefined,
  signal: AbortSignal | undefined,
  from: number | string | undefined,
): Promise<{ written: number; since: number | string | undefined }> {
  const page = (since: number | string) =>
    remote.changes({ since, limit: INITIAL_BATCH, batch_size: INITIAL_BATCH, style: "all_docs", return_docs: true, ...(selector ? { selector } : {}) }) as Promise<ChangesPage>;
  const source = remote as unknown as BulkGettable;
  let written = 0;
  let since = from;
  let next = page(from ?? 0);
  // A batch read ahead and then not awaited (the pull stopped or failed) must not fail unheard.
  const ahead = (p: Promise<ChangesPage>) => (p.catch(() => undefined), p);
  for (;;) {
    const batch = await next;
    if (signal?.aborted) throw new Error(INITIAL_ABORT_TEXT);
    const full = batch.results.length >= INITIAL_BATCH;
    // The next batch's changes come while this one's documents are fetched and written.
    if (full) next = ahead(page(batch.last_seq));
    const leaves = batch.results.flatMap((r) => (r.changes ?? []).map((c) => ({ id: r.id, rev: c.rev })));
    if (leaves.length > 0) {
      const docs = await leafDocs(source, leaves);
      if (signal?.aborted) throw new Error(INITIAL_ABORT_TEXT);
      // A document the hub could not give or this database did not take goes through the replication after
      // this pull, from this batch's start: it reports the document as a replication does, where here it would
      // only be missing.
      if (docs === null) return { written, since };
      const results = await local.bulkDocs(docs, { new_edits: false });
      const failed = results.filter((r) => "error" in r && r.error !== undefined).length;
      written += docs.length - failed;
      onProgress?.(written);
      if (failed > 0) return { written, since };
    }
    since = batch.last_seq;
    if (!full) return { written, since };
  }
}

/**
 * The leaves with their histories; one with attachments again with their data, which a stub cannot be written
 * without. Null when the hub answered any of them with an error.
 */
async function leafDocs(source: BulkGettable, leaves: { id: string; rev: string }[]): Promise<PouchDoc[] | null> {
  const got = async (list: { id: string; rev: string }[], attachments: boolean) => {
    const docs = (await source.bulkGet({ docs: list, revs: true, latest: true, ...(attachments ? { attachments: true } : {}) })).results.flatMap((r) => r.docs);
    return docs.every((d) => "ok" in d) ? docs.map((d) => (d as { ok: PouchDoc }).ok) : null;
  };
  const docs = await got(leaves, false);
  if (docs === null) return null;
  const stubbed = docs.filter((d) => d._attachments !== undefined);
  if (stubbed.length === 0) return docs;
  const withData = await got(stubbed.map((d) => ({ id: d._id, rev: d._rev! })), true);
  if (withData === null) return null;
  const full = new Map(withData.map((d) => [`${d._id} ${d._rev}`, d]));
  return docs.map((d) => full.get(`${d._id} ${d._rev}`) ?? d);
}
