// The queue of card payments waiting for the terminal: one card-charge dialog at a time for the first request, a
// cashier's request ahead of simulated ones, and every waiting caller answered when the session ends.
import { Observable, type Readable } from "../../shared/observable";

export type PaymentOrigin = "user" | "simulator";

export interface PaymentRequest {
  amountKurus: number;
  tableLabel?: string;
  [member: string]: unknown;
}
export interface PaymentResult {
  status: string;
  reason?: string;
  orderId?: string;
  [member: string]: unknown;
}
export interface CancelAnswer {
  status: string;
  reason?: string;
  proof?: Record<string, unknown>;
}
export interface QueueEntry {
  id: number;
  origin: PaymentOrigin;
  request: PaymentRequest;
  started: boolean;
}
/** What the card-charge dialog is given to drive the terminal. */
export interface DialogCallbacks {
  charge(request: PaymentRequest, onOrderCreated: (orderId: string) => void, signal: AbortSignal): Promise<PaymentResult>;
  cancelOrder(orderId: string): Promise<CancelAnswer>;
  approved(result: PaymentResult): void;
  bypass(reason: "timeout" | "user"): void;
  cancel(): void;
  close(): void;
}
export interface TerminalPaymentDeps {
  terminal: {
    charge(request: PaymentRequest, onOrderCreated: (orderId: string) => void, signal: AbortSignal): Promise<PaymentResult>;
    cancel(orderId: string): Promise<CancelAnswer>;
    /** Settles a given-up charge's journal entry by what cancelling its order found (or its late approval). */
    settle(request: PaymentRequest, answer: CancelAnswer): Promise<void>;
  };
  updateDevice(csn: string, changes: Record<string, unknown>): Promise<void>;
  /** Shows the card-charge dialog of the request; `hide` takes it away. */
  show(request: PaymentRequest, callbacks: DialogCallbacks): void;
  hide(): void;
  nowMs(): number;
  describe(failure: unknown): string;
  log: { warn(text: string, failure?: unknown): void };
}

export const TERMINAL_PAYMENT_TEXTS = {
  bypassRef: "Manuel Onay (Bypass)",
  cancelUnconfirmed: "[cancelAll] terminal iptali doğrulanamadı:",
  cancelFailed: "[cancelAll] terminal iptali başarısız:",
  deviceUpdateFailed: (t: string) => `Cihaz güncellenemedi: ${t}`,
  settleFailed: "[terminalPayment] bırakılan kart işlemi kapatılamadı",
} as const;

type Waiting = QueueEntry & { answer: (r: PaymentResult) => void };
/** A started request's charge, and the cancel the dialog asked for its order. */
interface Run {
  charging: Promise<PaymentResult>;
  asked: { orderId: string; answer: Promise<CancelAnswer> } | null;
}

export class TerminalPaymentUi {
  private readonly entries = new Observable<readonly Waiting[]>([]);
  readonly queue: Readable<readonly QueueEntry[]> = this.entries;
  readonly active: Readable<QueueEntry | null>;
  private readonly activeValue = new Observable<QueueEntry | null>(null);
  private counter = 0;
  private orderId: string | null = null;
  private shown: Waiting | null = null;
  private readonly runs = new Map<number, Run>();

  constructor(private readonly d: TerminalPaymentDeps) {
    this.active = this.activeValue;
    this.entries.subscribe((list) => this.activeValue.set(list[0] ?? null));
  }

  /** The function a payment's caller hands its request to; it answers once the request is finished. */
  enqueue(origin: PaymentOrigin): (request: PaymentRequest) => Promise<PaymentResult> {
    return (request) =>
      new Promise<PaymentResult>((answer) => {
        const entry: Waiting = { id: ++this.counter, origin, request, started: false, answer };
        const list = [...this.entries.get()];
        if (origin === "simulator") list.push(entry);
        else list.splice(list[0]?.started === true ? 1 : 0, 0, entry);
        this.entries.set(list);
        if (this.shown === null) this.showFirst();
      });
  }

  async charge(request: PaymentRequest, onOrderCreated: (orderId: string) => void, signal: AbortSignal): Promise<PaymentResult> {
    const list = this.entries.get();
    const entry = list.find((e) => e.request === request) ?? list[0];
    if (entry !== undefined && !entry.started) this.entries.set(list.map((e) => (e === entry ? { ...e, started: true } : e)));
    const charging = this.d.terminal.charge(
      request,
      (id) => {
        if (!signal.aborted) this.orderId = id;
        onOrderCreated(id);
      },
      signal,
    );
    if (entry !== undefined) this.runs.set(entry.id, { charging, asked: null });
    return charging;
  }

  cancelOrder(orderId: string): Promise<CancelAnswer> {
    const answer = this.d.terminal.cancel(orderId);
    const entry = this.current();
    const run = entry === undefined ? undefined : this.runs.get(entry.id);
    if (run !== undefined) run.asked = { orderId, answer };
    return answer;
  }

  approved(result: PaymentResult): void {
    this.finish(result);
  }

  bypass(reason: string): void {
    if (reason === "user") {
      this.finish({ status: "approved", orderId: `manual-bypass-${this.d.nowMs()}`, proof: { terminalRef: TERMINAL_PAYMENT_TEXTS.bypassRef }, terminalRef: TERMINAL_PAYMENT_TEXTS.bypassRef });
    } else {
      this.settleGivenUp(this.finish({ status: "error", reason }));
    }
  }

  cancel(): void {
    this.settleGivenUp(this.finish({ status: "error", reason: "cancelled_by_staff" }));
  }

  /** Every waiting request ends with the reason; a created terminal order is cancelled in the background. */
  cancelAll(reason: string): void {
    const orderId = this.orderId;
    this.orderId = null;
    if (orderId !== null) {
      this.d.terminal.cancel(orderId).then(
        (r) => {
          if (r.status !== "cancelled") this.d.log.warn(TERMINAL_PAYMENT_TEXTS.cancelUnconfirmed, r);
        },
        (e: unknown) => this.d.log.warn(TERMINAL_PAYMENT_TEXTS.cancelFailed, e),
      );
    }
    const all = this.entries.get();
    this.entries.set([]);
    this.runs.clear();
    for (const e of all) e.answer({ status: "error", reason });
    if (this.shown !== null) {
      this.shown = null;
      this.d.hide();
    }
  }

  async updateDevice(csn: string, changes: Record<string, unknown>): Promise<{ ok: boolean; message?: string }> {
    try {
      await this.d.updateDevice(csn, changes);
      return { ok: true };
    } catch (e) {
      const message = TERMINAL_PAYMENT_TEXTS.deviceUpdateFailed(this.d.describe(e));
      this.d.log.warn(message, e);
      return { ok: false, message };
    }
  }

  private current(): Waiting | undefined {
    const list = this.entries.get();
    return list.find((e) => e.started) ?? list[0];
  }

  /** Answers the started request (else the first); gives it with its charge, if one was started. */
  private finish(result: PaymentResult): { entry: Waiting; run: Run | undefined } | null {
    const entry = this.current();
    if (entry === undefined) return null;
    this.orderId = null;
    const run = this.runs.get(entry.id);
    this.runs.delete(entry.id);
    this.entries.set(this.entries.get().filter((e) => e !== entry));
    entry.answer(result);
    return { entry, run };
  }

  /**
   * A charge the dialog gave up on (its time-out, the cashier's cancel) is settled as soon as it has ended, not at
   * the next start: an aborted charge's order is cancelled on the terminal (or the dialog's own cancel is taken),
   * and one the terminal approved meanwhile counts as closed on the terminal, so that its card becomes the payment.
   */
  private settleGivenUp(finished: { entry: Waiting; run: Run | undefined } | null): void {
    const run = finished?.run;
    if (finished === null || run === undefined) return;
    const { entry } = finished;
    void (async () => {
      const result = await run.charging.catch(() => null);
      const orderId = result?.orderId;
      if (result === null || typeof orderId !== "string") return;
      let answer: CancelAnswer;
      if (result.status === "approved") {
        answer = { status: "race_closed_on_terminal", proof: (result.proof as Record<string, unknown> | undefined) ?? {} };
      } else if (result.status === "error" && result.reason === "aborted") {
        const asking = run.asked?.orderId === orderId ? run.asked.answer : this.d.terminal.cancel(orderId);
        answer = await asking.catch((e: unknown): CancelAnswer => ({ status: "race_unknown", reason: this.d.describe(e) }));
      } else {
        return;
      }
      await this.d.terminal.settle(entry.request, answer);
    })().catch((e: unknown) => this.d.log.warn(TERMINAL_PAYMENT_TEXTS.settleFailed, e));
  }

  private showFirst(): void {
    const first = this.entries.get()[0] ?? null;
    this.shown = first;
    if (first === null) return;
    const callbacks: DialogCallbacks = {
      charge: (r, created, signal) => this.charge(r, created, signal),
      cancelOrder: (id) => this.cancelOrder(id),
      approved: (r) => this.approved(r),
      bypass: (reason) => this.bypass(reason),
      cancel: () => this.cancel(),
      close: () => {
        if (this.shown !== first) return;
        this.shown = null;
        this.d.hide();
        this.showFirst();
      },
    };
    this.d.show(first.request, callbacks);
  }
}
