// The card-charge dialog's controller: it starts the charge, counts down, and on a cancel asks the terminal what
// became of a charge it may already have completed. A charge that may have gone through is never shown as
// cancelled: an unknown outcome keeps the dialog open until the cashier confirms the warning.
import { formatKurus } from "../../domain/money/amounts";
import { Observable } from "../../shared/observable";
import type { Cancel, Timers } from "../../shared/timers";

export const CARD_CHARGE_DEADLINE_MS = 75_000;
export const CARD_CHARGE_TICK_MS = 250;

export const CARD_CHARGE_TEXTS = {
  title: "Terminal Ödeme Onayı",
  amount: "Tutar:",
  table: "Masa:",
  remaining: (s: number) => `Kalan süre: ${s}s`,
  waiting: "Terminal cevabı bekleniyor…",
  declined: "Kart reddedildi.",
  cancelling: "İptal isteği gönderiliyor…",
  raceUnknown:
    "Terminal durumu doğrulanamadı. Kartın çekilmiş olma ihtimali var — nakit almadan veya kartı tekrar çekmeden ÖNCE terminalden doğrulayın.",
  dismiss: "Anladım, Kapat",
  retry: "Tekrar Dene",
  bypass: "Manuel Onayla (Bypass)",
  cancel: "İptal",
  errorContext: "Hata",
} as const;

export type ChargeStatus = "idle" | "pending" | "approved" | "declined" | "error";

export interface CardChargeRequest {
  amountKurus: number;
  tableLabel?: string;
  [member: string]: unknown;
}
export interface TerminalChargeResult {
  status: string;
  reason?: string;
  orderId?: string;
  [member: string]: unknown;
}
export interface TerminalCancelResult {
  status: string;
  reason?: string;
  proof?: Record<string, unknown>;
}

export interface CardChargeCallbacks {
  charge(request: CardChargeRequest, onOrderCreated: (orderId: string) => void, signal: AbortSignal): Promise<TerminalChargeResult>;
  cancelOrder(orderId: string): Promise<TerminalCancelResult>;
  approved(result: TerminalChargeResult): void;
  bypass(reason: "timeout" | "user"): void;
  cancel(): void;
  close(): void;
}

export interface CardChargeDeps {
  timers: Timers;
  /** The user text of a failure with a context in front. */
  describe: (failure: unknown, context: string) => string;
  /** The text of a terminal status code. */
  terminalText: (code: string) => string;
  log: { warn(text: string, failure?: unknown): void };
}

export interface CardChargeView {
  chargeStatus: ChargeStatus;
  statusMessage: string | null;
  requiresManualDismiss: boolean;
  pendingOrderId: string | null;
  countdown: number;
  cancelDisabled: boolean;
  amountText: string;
  tableLabel: string | null;
}

export class CardChargeDialog {
  private status: ChargeStatus = "idle";
  private message: string | null = null;
  private manualDismiss = false;
  private orderId: string | null = null;
  private deadline: number | null = null;
  private now: number;
  private ticker: Cancel | null = null;
  private running: AbortController | null = null;
  readonly view: Observable<CardChargeView>;

  constructor(
    private readonly request: CardChargeRequest,
    private readonly callbacks: CardChargeCallbacks,
    private readonly d: CardChargeDeps,
  ) {
    this.now = d.timers.nowMs();
    this.view = new Observable(this.snapshot());
  }

  private snapshot(): CardChargeView {
    const countdown = this.deadline === null ? CARD_CHARGE_DEADLINE_MS / 1000 : Math.max(0, Math.ceil((this.deadline - this.now) / 1000));
    return {
      chargeStatus: this.status,
      statusMessage: this.message,
      requiresManualDismiss: this.manualDismiss,
      pendingOrderId: this.orderId,
      countdown,
      cancelDisabled: this.status === "pending" && this.orderId === null,
      amountText: formatKurus(this.request.amountKurus),
      tableLabel: this.request.tableLabel ?? null,
    };
  }

  private publish(): void {
    this.view.set(this.snapshot());
  }

  start(): void {
    this.status = "idle";
    this.message = null;
    this.manualDismiss = false;
    this.orderId = null;
    this.now = this.d.timers.nowMs();
    this.deadline = this.now + CARD_CHARGE_DEADLINE_MS;
    this.stopTicker();
    this.ticker = this.d.timers.every(() => this.tick(), CARD_CHARGE_TICK_MS);
    this.publish();
    void this.charge();
  }

  private tick(): void {
    this.now = this.d.timers.nowMs();
    if (this.deadline !== null && this.now >= this.deadline && this.status !== "approved") {
      this.timeout();
      return;
    }
    this.publish();
  }

  private stopTicker(): void {
    this.ticker?.();
    this.ticker = null;
  }

  private abortRunning(): void {
    this.running?.abort();
    this.running = null;
  }

  private async charge(): Promise<void> {
    this.abortRunning();
    const controller = new AbortController();
    this.running = controller;
    this.status = "pending";
    this.message = null;
    this.publish();
    const onOrder = (id: string) => {
      if (controller.signal.aborted) return;
      this.orderId = id;
      this.publish();
    };
    let result: TerminalChargeResult;
    try {
      result = await this.callbacks.charge(this.request, onOrder, controller.signal);
    } catch (e) {
      if (controller.signal.aborted) return;
      this.d.log.warn("[Terminal ödemesi] tahsilat başarısız", e);
      this.status = "error";
      this.message = this.d.describe(e, CARD_CHARGE_TEXTS.errorContext);
      this.publish();
      return;
    }
    if (controller.signal.aborted) return;
    this.orderId = result.status === "approved" ? null : (result.orderId ?? null);
    if (result.status === "approved") {
      this.status = "approved";
      this.stopTicker();
      this.publish();
      this.callbacks.approved(result);
      this.callbacks.close();
    } else if (result.status === "declined") {
      this.status = "declined";
      this.message = CARD_CHARGE_TEXTS.declined;
      this.publish();
    } else if (result.status === "timeout") {
      this.timeout();
    } else {
      this.status = "error";
      this.message = `${CARD_CHARGE_TEXTS.errorContext}: ${this.d.terminalText(result.reason ?? result.status)}`;
      this.publish();
    }
  }

  private timeout(): void {
    this.stopTicker();
    this.abortRunning();
    this.callbacks.bypass("timeout");
    this.callbacks.close();
  }

  /** Charges again; the deadline stays the one of the first try. */
  retry(): void {
    void this.charge();
  }

  manualApprove(): void {
    this.stopTicker();
    this.abortRunning();
    this.callbacks.bypass("user");
    this.callbacks.close();
  }

  async cancel(): Promise<void> {
    this.stopTicker();
    this.abortRunning();
    const orderId = this.orderId;
    if (orderId === null) {
      this.callbacks.cancel();
      this.callbacks.close();
      return;
    }
    this.orderId = null;
    this.status = "pending";
    this.message = CARD_CHARGE_TEXTS.cancelling;
    this.publish();
    let answer: TerminalCancelResult;
    try {
      answer = await this.callbacks.cancelOrder(orderId);
    } catch (e) {
      answer = { status: "race_unknown", reason: e instanceof Error ? e.message : String(e) };
    }
    if (answer.status === "race_closed_on_terminal") {
      this.status = "approved";
      this.message = null;
      this.publish();
      this.callbacks.approved({ status: "approved", orderId, ...(answer.proof ?? {}) });
      this.callbacks.close();
    } else if (answer.status === "race_unknown") {
      this.d.log.warn(`[Terminal iptal mutabakatı] sonuç doğrulanamadı: ${answer.reason ?? ""}`);
      this.status = "error";
      this.message = CARD_CHARGE_TEXTS.raceUnknown;
      this.manualDismiss = true;
      this.publish();
    } else {
      this.callbacks.cancel();
      this.callbacks.close();
    }
  }

  dismissUnknownRace(): void {
    this.callbacks.cancel();
    this.callbacks.close();
  }

  dispose(): void {
    this.stopTicker();
    this.abortRunning();
  }
}
