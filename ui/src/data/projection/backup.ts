// The automatic backup of the master, its restore into an empty master, and the start-up bootstrap that restores
// a fresh master from the last backup before the local stores are filled.
import { validateForWrite } from "../../domain/documents/registry";
import { errorText, type LocalDatabaseRegistry, type PouchDoc } from "../../infrastructure/pouchdb";
import { loadApplicationData, masterDocs, onlyKeptCollections, type LocalProjectionOutcome } from "./local-projection";

/** Text files in the backups folder (the shell's; a browser has none). */
export interface BackupFiles {
  write(name: string, text: string): Promise<void>;
  read(name: string): Promise<string>;
  exists(name: string): Promise<boolean>;
}

export const BACKUP_FILE = "auto-backup.json";
export const BACKUP_TEXTS = {
  missing: (f: string) => `Yedek dosyası bulunamadı: ${f}`,
  malformed: (f: string) => `Yedek dosyası geçersiz biçimde: ${f}`,
  partial: (failed: number, total: number, message: string) =>
    `Yedekten geri yükleme kısmen başarısız: ${failed}/${total} doküman yazılamadı (ör. ${message}). ` +
    "Veritabanı temizlendi, bir sonraki açılışta yeniden denenecek.",
} as const;

export interface BackupContent {
  database: string;
  docs: PouchDoc[];
}

export type BootstrapResult =
  | { status: "loaded"; docsWritten: number; errorCount: number }
  | { status: "empty-fresh-install" }
  | { status: "restored-from-backup"; docsRestored: number; thenLoaded: number; errorCount: number };

export interface MasterSnapshot {
  rows: PouchDoc[];
  updateSeq: number | string | null;
  conflicts: boolean;
}

export async function writeBackup(registry: LocalDatabaseRegistry, files: BackupFiles, file = BACKUP_FILE): Promise<void> {
  const content: BackupContent = { database: "alldata", docs: await masterDocs(registry.master) };
  await files.write(file, JSON.stringify(content));
}

const isDocList = (v: unknown): v is PouchDoc[] =>
  Array.isArray(v) && v.every((d) => typeof d === "object" && d !== null && typeof (d as { _id?: unknown })._id === "string");

export async function readBackup(files: BackupFiles, file = BACKUP_FILE): Promise<BackupContent> {
  if (!(await files.exists(file))) throw new Error(BACKUP_TEXTS.missing(file));
  let parsed: unknown;
  try {
    parsed = JSON.parse(await files.read(file));
  } catch {
    throw new Error(BACKUP_TEXTS.malformed(file));
  }
  const o = typeof parsed === "object" && parsed !== null ? (parsed as { database?: unknown; docs?: unknown }) : {};
  if (typeof o.database !== "string" || !isDocList(o.docs)) throw new Error(BACKUP_TEXTS.malformed(file));
  return { database: o.database, docs: o.docs };
}

/** Every document is checked before the master is touched; a refused write leaves the master empty. */
export async function restoreFromBackup(registry: LocalDatabaseRegistry, files: BackupFiles, file = BACKUP_FILE) {
  const { docs } = await readBackup(files, file);
  const fresh = docs.map(({ _rev: _r, ...d }) => {
    validateForWrite(d);
    return d;
  });
  const master = await registry.recreateMaster();
  const results = fresh.length === 0 ? [] : await master.bulkDocs(fresh);
  const failures = results.filter((r) => !("ok" in r));
  if (failures.length > 0) {
    await registry.recreateMaster();
    const first = failures[0]!;
    const message = "error" in first ? errorText({ message: first.reason ?? first.error }) : "bilinmeyen hata";
    throw new Error(BACKUP_TEXTS.partial(failures.length, fresh.length, message));
  }
  return { docsRestored: fresh.length };
}

async function snapshotOf(registry: LocalDatabaseRegistry, conflicts: boolean): Promise<MasterSnapshot> {
  const [{ rows }, info] = await Promise.all([
    registry.master.allDocs({ include_docs: true, conflicts }),
    registry.master.info(),
  ]);
  return { rows: rows.flatMap((r) => (r.doc ? [r.doc] : [])), updateSeq: info.update_seq ?? null, conflicts };
}

async function load(registry: LocalDatabaseRegistry, conflicts: boolean, kept: boolean) {
  const snapshot = await snapshotOf(registry, conflicts);
  const docs = snapshot.rows.filter((d) => !d._id.startsWith("_design/"));
  const outcome: LocalProjectionOutcome = await loadApplicationData(registry, docs, { kept });
  return { snapshot, outcome, empty: onlyKeptCollections(docs) };
}

async function readableBackup(files: BackupFiles): Promise<boolean> {
  try {
    await readBackup(files);
    return true;
  } catch {
    return false;
  }
}

export async function bootstrapFromMaster(
  registry: LocalDatabaseRegistry,
  files: BackupFiles,
  options: { includeConflicts?: boolean; onSnapshot?: (s: MasterSnapshot) => void; keptToo?: boolean } = {},
): Promise<BootstrapResult> {
  const conflicts = options.includeConflicts ?? false;
  const kept = options.keptToo ?? false;
  const first = await load(registry, conflicts, kept);
  if (!first.empty) {
    options.onSnapshot?.(first.snapshot);
    return { status: "loaded", docsWritten: first.outcome.written, errorCount: first.outcome.errors.length };
  }
  if (!(await readableBackup(files))) {
    options.onSnapshot?.(first.snapshot);
    return { status: "empty-fresh-install" };
  }
  const { docsRestored } = await restoreFromBackup(registry, files);
  const again = await load(registry, conflicts, kept);
  options.onSnapshot?.(again.snapshot);
  return { status: "restored-from-backup", docsRestored, thenLoaded: again.outcome.written, errorCount: again.outcome.errors.length };
}
