// The payment receipt of a completed online payment: approved intents that arrive while the register runs are
// printed once, one after the other; those already approved when the list first comes are never printed.
import { formatKurus } from "../../domain/money/amounts";

export const RECEIPT_FLOW_TEXTS = {
  done: (money: string, note: string) => `QR ödemesi ${money} tamamlandı —${note}`,
  failed: (money: string) => `QR ödemesi ${money} tamamlandı — ödeme fişi yazdırılamadı; yazıcıyı kontrol edin.`,
  thrown: "QR ödeme fişi yazdırılamadı; yazıcıyı kontrol edin.",
  log: "[menuOrders] QR ödeme fişi basılamadı:",
} as const;

export interface ReceiptIntent {
  _id: string;
  checkId: string;
  status: string;
  amountKurus: number;
}

export interface ReceiptFlowDeps {
  printPaymentReceipt(checkId: string): Promise<{ ok: boolean; note: string }>;
  warn(text: string, failure?: unknown): void;
}

export class MenuPaymentReceiptFlow {
  private generation = 0;
  private notifier: ((text: string) => void) | null = null;
  /** Remembered intent ids; null until the first list with intents. */
  private known: Set<string> | null = null;
  private readonly printing = new Set<string>();
  private queue: Promise<void> = Promise.resolve();

  constructor(private readonly d: ReceiptFlowDeps) {}

  start(notifier: (text: string) => void): () => void {
    this.notifier = notifier;
    const mine = ++this.generation;
    return () => {
      if (this.generation !== mine) return;
      this.generation++;
      this.known = null;
      this.notifier = null;
    };
  }

  /** Prints what was approved since the last list; only `primary` prints, elsewhere they are only remembered. */
  update(input: { intents: readonly ReceiptIntent[]; primary: boolean }): Promise<void> {
    if (input.intents.length === 0) {
      this.known = null;
      return this.queue;
    }
    const approved = input.intents.filter((i) => i.status === "APPROVED");
    if (this.known === null) {
      this.known = new Set(approved.map((i) => i._id));
      return this.queue;
    }
    const known = this.known;
    const fresh = approved.filter((i) => !known.has(i._id) && !this.printing.has(i._id));
    if (!input.primary) {
      for (const i of fresh) known.add(i._id);
      return this.queue;
    }
    const generation = this.generation;
    for (const i of fresh) this.printing.add(i._id);
    this.queue = this.queue.then(() => this.printAll(fresh, generation, known));
    return this.queue;
  }

  private async printAll(intents: readonly ReceiptIntent[], generation: number, known: Set<string>): Promise<void> {
    for (const intent of intents) {
      if (generation !== this.generation) {
        for (const rest of intents) this.printing.delete(rest._id);
        return;
      }
      const money = formatKurus(intent.amountKurus);
      try {
        const r = await this.d.printPaymentReceipt(intent.checkId);
        if (r.ok) known.add(intent._id);
        else this.d.warn(RECEIPT_FLOW_TEXTS.log, r.note);
        if (generation === this.generation) {
          if (!r.ok) this.notifier?.(RECEIPT_FLOW_TEXTS.failed(money));
          else if (r.note !== "") this.notifier?.(RECEIPT_FLOW_TEXTS.done(money, r.note));
        }
      } catch (e) {
        this.d.warn(RECEIPT_FLOW_TEXTS.log, e);
        if (generation === this.generation) this.notifier?.(RECEIPT_FLOW_TEXTS.thrown);
      } finally {
        this.printing.delete(intent._id);
      }
    }
  }
}
