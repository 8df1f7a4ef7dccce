// The business day's open and close as the end-of-day screen runs them: the close opens the next day at once and
// reports the archive upload's outcome when it is known. Opening and closing need the `end` right.
import { Observable } from "../../shared/observable";

export type UploadOutcome = "uploaded" | "queued" | "unauthorized" | "rejected" | "unqueued";

/** The texts added to the close note for the archive upload's outcome. */
export const UPLOAD_TEXTS: Readonly<Record<UploadOutcome, string>> = {
  uploaded: "",
  queued: "Gün yedeği sunucuya gönderilemedi; uygulama yeniden açıldığında ve sonraki gün sonunda otomatik tekrar denenecek.",
  rejected: "Gün yedeği sunucuya kaydedilemedi; lütfen destek ekibine bildirin.",
  unauthorized: "Bu cihazın sunucu bağlantısı geçersiz (iptal edilmiş olabilir); gün yedekleri bekliyor. Cihaz yeniden bağlandığında gönderilecek.",
  unqueued: "Gün yedeği sunucuya gönderilemedi ve tekrar denemek için saklanamadı; lütfen destek ekibine bildirin.",
};

export const BUSINESS_DAY_UI_TEXTS = {
  opened: "İş günü açıldı.",
  openFailed: (t: string) => `İş günü açılamadı: ${t}`,
  closeFailed: (t: string) => `İş günü kapatılamadı: ${t}`,
  closedAndOpened: "İş günü kapatıldı ve arşivlendi — yeni iş günü otomatik açıldı.",
  closedNotOpened: (t: string) => `İş günü kapatıldı ve arşivlendi, ancak yeni iş günü otomatik açılamadı: ${t} — lütfen "İş Günü Aç" ile elle açın.`,
  warning: (w: string) => ` Uyarı: ${w}.`,
  afterClose: (t: string) => `İş günü kapatıldı, ancak sonraki adım tamamlanamadı: ${t}`,
  noSession: "Oturum yok.",
  reloaded: (docs: number, errors: number) => `Gün başı: veriler yeniden yüklendi (${docs} doküman${errors > 0 ? `, ⚠️ ${errors} hata` : ""})`,
  restored: (restored: number, loaded: number) => `Gün başı: yedekten geri yüklendi (${restored} doküman, ardından ${loaded} projekte edildi).`,
  emptyMaster: "Gün başı: allData boş — henüz senkronize veri yok (taze kurulum).",
  reattached: "Gün başı: veri katmanı yeniden bağlandı.",
} as const;

type CloseAnswer = { ok: true; warning?: string; upload?: Promise<UploadOutcome> } | { ok: false; error: string };
type GateAnswer = { executed: true } | { executed: false; message: string };

export interface BusinessDayUiDeps {
  businessDay: {
    open(role: string | null): Promise<{ ok: true; businessDayId: string } | { ok: false; error: string }>;
    close(role: string | null, closedBy?: string): Promise<CloseAnswer>;
  };
  /** The session's role; null without a session. */
  role: () => string | null;
  hasSession: () => boolean;
  gate: { requirePerm(action: "end", proceed: (actor: { name?: string } | null) => Promise<unknown>): Promise<GateAnswer> };
  /** Re-attaches the data layer; answers the last bootstrap's result, if any. */
  reattach: () => Promise<{ status: string; docsWritten?: number; errorCount?: number; docsRestored?: number; thenLoaded?: number } | null>;
  refreshDashboard: () => void;
  notify: (text: string) => void;
  describe: (e: unknown) => string;
  log: { warn(text: string, failure?: unknown): void };
}

export class BusinessDayUi {
  readonly busy = new Observable(false);

  constructor(private readonly d: BusinessDayUiDeps) {}

  private async busyWhile<T>(fn: () => Promise<T>): Promise<T> {
    this.busy.set(true);
    try {
      return await fn();
    } finally {
      this.busy.set(false);
    }
  }

  /** The action behind the `end` right; a refusal of the gate is the note. */
  private async gated(fn: (actor: { name?: string } | null) => Promise<void>): Promise<void> {
    if (!this.d.hasSession()) return this.d.notify(BUSINESS_DAY_UI_TEXTS.noSession);
    const r = await this.d.gate.requirePerm("end", (actor) => this.busyWhile(() => fn(actor)));
    if (!r.executed) this.d.notify(r.message);
  }

  openBusinessDay(): Promise<void> {
    return this.gated(async () => {
      try {
        const r = await this.d.businessDay.open(this.d.role());
        this.d.notify(r.ok ? BUSINESS_DAY_UI_TEXTS.opened : BUSINESS_DAY_UI_TEXTS.openFailed(r.error));
      } catch (e) {
        this.d.notify(BUSINESS_DAY_UI_TEXTS.openFailed(this.d.describe(e)));
      }
    });
  }

  closeBusinessDay(): Promise<void> {
    return this.gated(async (actor) => {
      let closed = false;
      try {
        const role = this.d.role();
        const r = await this.d.businessDay.close(role, actor?.name || undefined);
        if (!r.ok) return this.d.notify(BUSINESS_DAY_UI_TEXTS.closeFailed(r.error));
        closed = true;
        const opened = await this.d.businessDay.open(role);
        let note = opened.ok ? BUSINESS_DAY_UI_TEXTS.closedAndOpened : BUSINESS_DAY_UI_TEXTS.closedNotOpened(opened.error);
        if (r.warning) note += BUSINESS_DAY_UI_TEXTS.warning(r.warning);
        this.d.notify(note);
        if (r.upload) {
          try {
            const text = UPLOAD_TEXTS[await r.upload];
            if (text) this.d.notify(`${note} ${text}`);
          } catch (e) {
            this.d.log.warn("Gün yedeği yükleme sonucu alınamadı", e);
          }
        }
      } catch (e) {
        this.d.notify(closed ? BUSINESS_DAY_UI_TEXTS.afterClose(this.d.describe(e)) : BUSINESS_DAY_UI_TEXTS.closeFailed(this.d.describe(e)));
      }
    });
  }

  async reloadData(): Promise<void> {
    if (!this.d.hasSession()) return this.d.notify(BUSINESS_DAY_UI_TEXTS.noSession);
    await this.busyWhile(async () => {
      const b = await this.d.reattach();
      const t = BUSINESS_DAY_UI_TEXTS;
      if (b === null) this.d.notify(t.reattached);
      else if (b.status === "loaded") this.d.notify(t.reloaded(b.docsWritten ?? 0, b.errorCount ?? 0));
      else if (b.status === "restored-from-backup") this.d.notify(t.restored(b.docsRestored ?? 0, b.thenLoaded ?? 0));
      else this.d.notify(t.emptyMaster);
      this.d.refreshDashboard();
    });
  }
}
