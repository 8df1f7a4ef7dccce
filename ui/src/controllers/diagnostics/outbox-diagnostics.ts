// The developer tools' view of the outbox: counts, the newest operations, the hub's sync status, and the two
// buttons that record a sample operation and record it again to show that a retry makes no copy.
import type { OperationDoc, Operations, OutboxStatus } from "../../services/outbox";
import { Observable } from "../../shared/observable";

export const OUTBOX_UI_TEXTS = {
  refreshFailed: (t: string) => `Dashboard yenilenemedi: ${t}`,
  recorded: (id: string) => `Kaydedildi: ${id} (önce yerel, sonra outbox)`,
  recordFailed: (t: string) => `Örnek kayıt yazılamadı: ${t}`,
  noLast: "Önce bir örnek operasyon yazın.",
  duplicate: (id: string) => `"${id}" zaten kayıtlı — kopya OLUŞTURULMADI ✔`,
  unexpected: "Beklenmeyen durum: yeni kayıt oluştu!",
  retryFailed: (t: string) => `Tekrar deneme başarısız: ${t}`,
} as const;

/** The hub as the dashboard asks it. */
export interface DashboardHub {
  handshake(): Promise<{ ok: boolean }>;
  remoteSyncStatus(): Promise<unknown>;
}

export interface OutboxDiagnosticsDeps {
  operations: Pick<Operations, "record" | "recordSample" | "counts" | "listRecent">;
  /** The session's hub; null without a session. */
  hub: () => DashboardHub | null;
  /** The printer, payment-terminal and general-settings controllers refresh alongside. */
  refreshOthers: () => Promise<unknown>;
  /** Stores the data layer's status and whether the hub answered. */
  publish: (upstreamReachable: boolean) => void;
  notify: (text: string) => void;
  describe: (e: unknown) => string;
  recordActivitySnapshot?: () => Promise<unknown>;
  /** Automatic waiter operations written into this register's local data; none in a shipped build. */
  stress?: { start(): void; stop(): void } | null;
}

export class OutboxDiagnosticsUi {
  readonly counts = new Observable<Record<OutboxStatus, number>>({ pending: 0, sent: 0, failed: 0 });
  readonly recentOps = new Observable<readonly OperationDoc[]>([]);
  readonly lastOperation = new Observable<OperationDoc | null>(null);
  readonly remoteSync = new Observable<unknown>(null);
  readonly stressActive = new Observable(false);
  /** The note of the last action, shown beside the buttons. */
  readonly note = new Observable("");
  private refreshNo = 0;

  constructor(private readonly d: OutboxDiagnosticsDeps) {}

  private say(text: string): void {
    this.note.set(text);
    this.d.notify(text);
  }

  async refresh(): Promise<void> {
    const hub = this.d.hub();
    if (hub === null) return;
    const mine = ++this.refreshNo;
    try {
      const [counts, recent, hs, remote] = await Promise.all([
        this.d.operations.counts(),
        this.d.operations.listRecent(20),
        hub.handshake(),
        hub.remoteSyncStatus(),
        this.d.refreshOthers(),
      ]);
      // An older refresh that ends late must not overwrite a newer one.
      if (mine !== this.refreshNo) return;
      this.counts.set(counts);
      this.recentOps.set(recent);
      this.remoteSync.set(remote ?? null);
      this.d.publish(hs.ok === true);
    } catch (e) {
      if (mine === this.refreshNo) this.say(OUTBOX_UI_TEXTS.refreshFailed(this.d.describe(e)));
    }
  }

  async recordSample(): Promise<void> {
    try {
      const { doc } = await this.d.operations.recordSample();
      this.lastOperation.set(doc);
      this.say(OUTBOX_UI_TEXTS.recorded(doc.operationId));
    } catch (e) {
      this.say(OUTBOX_UI_TEXTS.recordFailed(this.d.describe(e)));
      return;
    }
    await this.refresh();
  }

  async recordDuplicate(): Promise<void> {
    const last = this.lastOperation.get();
    if (last === null) return this.say(OUTBOX_UI_TEXTS.noLast);
    try {
      const r = await this.d.operations.record({ operationId: last.operationId, kind: last.kind, payload: last.payload });
      this.say(r.alreadyRecorded ? OUTBOX_UI_TEXTS.duplicate(last.operationId) : OUTBOX_UI_TEXTS.unexpected);
    } catch (e) {
      this.say(OUTBOX_UI_TEXTS.retryFailed(this.d.describe(e)));
      return;
    }
    await this.refresh();
  }

  /** Whether the developer tools offer the stress test at all. */
  get stressOffered(): boolean {
    return (this.d.stress ?? null) !== null;
  }

  toggleStress(): void {
    const stress = this.d.stress ?? null;
    if (stress === null) return;
    if (this.stressActive.get()) stress.stop();
    else stress.start();
    this.stressActive.set(!this.stressActive.get());
  }

  async recordActivitySnapshot(): Promise<void> {
    await this.d.recordActivitySnapshot?.();
  }
}
