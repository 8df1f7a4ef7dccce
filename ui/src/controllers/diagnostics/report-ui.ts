// The "Tanı Raporu" card's controller: one send at a time, a kept report sent again when the hub answers.
import type { DiagnosticsReport } from "../../services/diagnostics";
import { Observable, type Readable } from "../../shared/observable";

export const REPORT_UI_TEXTS = {
  sent: "Tanı raporu gönderildi.",
  queued: "İnternet bağlantısı yok; tanı raporu kaydedildi, bağlantı gelince gönderilecek.",
  rejected: "Tanı raporu gönderilemedi (platform kabul etmedi). Biraz sonra yeniden deneyin.",
  failed: (t: string) => `Tanı raporu gönderilemedi: ${t}`,
} as const;

export type MessageKind = "success" | "warning" | "danger";

export interface DiagnosticsReportUiDeps {
  report: Pick<DiagnosticsReport, "send" | "hasPending" | "flushPending">;
  /** The last handshake with the hub went through. */
  online: Readable<boolean>;
  describe: (e: unknown) => string;
}

export class DiagnosticsReportUi {
  readonly sending = new Observable(false);
  readonly message = new Observable("");
  readonly messageKind = new Observable<MessageKind>("success");
  readonly reportId = new Observable<string | null>(null);
  readonly pending = new Observable(false);

  constructor(private readonly d: DiagnosticsReportUiDeps) {
    void d.report.hasPending().then((p) => this.pending.set(p), () => undefined);
  }

  get offline(): boolean {
    return !this.d.online.get();
  }

  private show(kind: MessageKind, text: string, id: string | null = null): void {
    this.messageKind.set(kind);
    this.message.set(text);
    this.reportId.set(id);
  }

  async send(): Promise<void> {
    if (this.sending.get()) return;
    this.sending.set(true);
    try {
      const r = await this.d.report.send(!this.offline);
      if (r.kind === "sent") {
        this.pending.set(false);
        this.show("success", REPORT_UI_TEXTS.sent, r.id);
      } else if (r.kind === "queued") {
        this.pending.set(true);
        this.show("warning", REPORT_UI_TEXTS.queued);
      } else this.show("danger", REPORT_UI_TEXTS.rejected);
    } catch (e) {
      this.show("danger", REPORT_UI_TEXTS.failed(this.d.describe(e)));
    } finally {
      this.sending.set(false);
    }
  }

  async flushPending(): Promise<void> {
    if (this.offline || this.sending.get()) return;
    try {
      const r = await this.d.report.flushPending();
      if (r.kind === "removed") {
        this.pending.set(false);
        if (r.id !== null) this.show("success", REPORT_UI_TEXTS.sent, r.id);
      }
    } catch (e) {
      this.show("danger", REPORT_UI_TEXTS.failed(this.d.describe(e)));
    }
  }
}
