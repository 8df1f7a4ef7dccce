// The data diagnostics: the master's first documents and the collections' counts, a preview of one collection,
// a flush of the outbox by hand and a backup file. Documents are shown as short member summaries, with staff PINs
// and keys masked: seven taps must not hand anyone the register's secrets.
import { HIDDEN, isSensitiveName, snakeName } from "../../services/diagnostics";
import type { FlushResult, OutboxUpstream } from "../../services/outbox";
import { Observable } from "../../shared/observable";

export const COLLECTION_PREVIEW_LIMIT = 25;
export const SUMMARY_MEMBERS = 6;
export const SUMMARY_VALUE_LIMIT = 40;
export const META_FIELDS: ReadonlySet<string> = new Set(["type", "schemaVersion", "createdAt", "updatedAt", "deviceId", "tenantId", "db_name", "db_seq"]);

export const DIAGNOSTICS_TEXTS = {
  flushEmpty: "Outbox boş — gönderilecek kayıt yok.",
  flushed: (r: FlushResult) => `Outbox: ${r.sent} gönderildi, ${r.failed} başarısız (yeniden denenecek).`,
  flushFailed: (t: string) => `Outbox gönderilemedi: ${t}`,
  backupDone: (file: string) => `Yedek alındı: ${file} (AppLocalData/backups)`,
  backupFailed: (t: string) => `Yedekleme hatası: ${t}`,
} as const;

export interface CollectionStat {
  name: string;
  storage: "master" | "memory" | "persistent";
  docCount: number;
}
export interface DocPreview {
  id: string;
  fields: Record<string, unknown>;
}

/** A staff PIN keeps its last two digits so that a manager can tell two apart; keys and tokens show nothing. */
export function maskedValue(name: string, value: unknown): unknown {
  const snake = snakeName(name);
  if (snake === "pincode" || snake === "pin_code") return `****${String(value ?? "").slice(-2)}`;
  if (isSensitiveName(name) || /(^|_)key$/.test(snake)) return HIDDEN;
  return value;
}

function valueText(v: unknown): string {
  if (v === null || v === undefined) return "—";
  if (Array.isArray(v)) return `[${v.length}]`;
  if (typeof v === "object") return "{…}";
  const t = String(v);
  return t.length > SUMMARY_VALUE_LIMIT ? `${t.slice(0, SUMMARY_VALUE_LIMIT)}…` : t;
}

/** At most six members, meta fields only when nothing else remains, joined by a middle dot. */
export function documentSummary(fields: Record<string, unknown>): string {
  const own = Object.keys(fields).filter((k) => !k.startsWith("_"));
  const plain = own.filter((k) => !META_FIELDS.has(k));
  return (plain.length > 0 ? plain : own)
    .slice(0, SUMMARY_MEMBERS)
    .map((k) => `${k}: ${valueText(maskedValue(k, fields[k]))}`)
    .join("  ·  ");
}

export interface DiagnosticsDeps {
  data: {
    collectionStats(): Promise<CollectionStat[]>;
    listDocuments(collection: string, limit: number): Promise<DocPreview[]>;
  };
  flush: (upstream: OutboxUpstream) => Promise<FlushResult>;
  /** Writes the backup file and gives its name. */
  backup: () => Promise<string>;
  refreshDashboard: () => Promise<unknown>;
  notify: (text: string) => void;
  describe: (e: unknown) => string;
  /** A failure the master poll survives; reported once until the next success. */
  reportPollFailure: (e: unknown) => void;
}

export class DiagnosticsUi {
  readonly legacyBusy = new Observable(false);
  readonly selectedCollection = new Observable<string | null>(null);
  readonly masterDocCount = new Observable<number | null>(null);
  readonly masterAlldataDocs = new Observable<readonly DocPreview[]>([]);
  readonly collectionStats = new Observable<readonly CollectionStat[] | null>(null);
  readonly collectionDocs = new Observable<readonly DocPreview[]>([]);
  readonly note = new Observable("");
  private pollFailed = false;

  constructor(private readonly d: DiagnosticsDeps) {}

  private say(text: string): void {
    this.note.set(text);
    this.d.notify(text);
  }

  async pollMaster(): Promise<void> {
    try {
      const [docs, stats] = await Promise.all([this.d.data.listDocuments("alldata", COLLECTION_PREVIEW_LIMIT), this.d.data.collectionStats()]);
      this.masterAlldataDocs.set(docs);
      this.collectionStats.set(stats);
      this.masterDocCount.set(stats.find((s) => s.name === "alldata")?.docCount ?? null);
      if (this.selectedCollection.get() === "alldata") this.collectionDocs.set(docs);
      this.pollFailed = false;
    } catch (e) {
      if (!this.pollFailed) this.d.reportPollFailure(e);
      this.pollFailed = true;
    }
  }

  async selectCollection(name: string): Promise<void> {
    if (this.selectedCollection.get() === name) {
      this.selectedCollection.set(null);
      this.collectionDocs.set([]);
      return;
    }
    this.selectedCollection.set(name);
    if (name === "alldata") return this.pollMaster();
    const docs = await this.d.data.listDocuments(name, COLLECTION_PREVIEW_LIMIT).catch(() => []);
    if (this.selectedCollection.get() === name) this.collectionDocs.set(docs);
  }

  async flushNow(upstream: OutboxUpstream | null): Promise<void> {
    if (upstream === null) return;
    try {
      const r = await this.d.flush(upstream);
      this.say(r.attempted === 0 ? DIAGNOSTICS_TEXTS.flushEmpty : DIAGNOSTICS_TEXTS.flushed(r));
    } catch (e) {
      this.say(DIAGNOSTICS_TEXTS.flushFailed(this.d.describe(e)));
    }
    await this.d.refreshDashboard();
  }

  async createBackup(): Promise<void> {
    this.legacyBusy.set(true);
    try {
      this.say(DIAGNOSTICS_TEXTS.backupDone(await this.d.backup()));
    } catch (e) {
      this.say(DIAGNOSTICS_TEXTS.backupFailed(e instanceof Error ? e.message : this.d.describe(e)));
    } finally {
      this.legacyBusy.set(false);
    }
  }
}

/** "backup-{ISO time}.json" with the characters a file name cannot hold replaced. */
export const backupFileName = (iso: string) => `backup-${iso.replace(/[:.]/g, "-")}.json`;
