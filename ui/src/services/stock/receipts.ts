// Goods receipts entered at the back office, booked onto stock cards: a line with the id of an existing card of
// its unit is added once (its key kept on the card), the others wait to be matched by hand; a reversed receipt
// takes its applied lines off the same cards once.
import type { StockEvent } from "../../domain/events/stream-schemas";
import type { Timers } from "../../shared/timers";
import type { CatalogueGateway } from "../catalogue";
import type { StockCardDoc, StockCards, StockUnit } from "./stock-cards";
import { STOCK_TEXTS as T, round3 } from "./texts";

export type UnmatchedReason = "no-stock-id" | "stock-missing" | "unit-mismatch";

export interface ReceiptLine {
  eventId: string;
  lineIndex: number;
  name: string;
  quantity: number;
  unit: StockUnit;
  stockId: string | null;
  supplier?: string;
  documentDate?: string;
}
export interface UnmatchedLine extends ReceiptLine {
  reason: UnmatchedReason;
}
export interface ReversalLine extends ReceiptLine {
  cardId: string;
  /** The key the reversal is kept under on the card. */
  reversalKey: string;
}

export interface ReceiptStatus {
  applicable: ReceiptLine[];
  unmatched: UnmatchedLine[];
  reversals: ReversalLine[];
  invalidEvents: number;
}

export const receiptKey = (eventId: string, lineIndex: number) => `${eventId}#${lineIndex}`;

export interface StockReceiptsDeps {
  events: () => { listAll(): Promise<{ events: StockEvent[]; invalid: number }> };
  gateway: () => CatalogueGateway;
  cards: StockCards;
  timers: Timers;
  log: { warn(text: string, failure?: unknown): void };
}

export type ReceiptOutcome = { ok: true; message: string } | { ok: false; message: string };

export const RECEIPT_WATCH_MS = 60_000;

export class StockReceipts {
  private stopTimer: (() => void) | null = null;
  private running: Promise<unknown> | null = null;

  constructor(private readonly d: StockReceiptsDeps) {}

  async status(): Promise<ReceiptStatus> {
    const [{ events, invalid }, cards] = await Promise.all([this.d.events().listAll(), this.d.cards.list()]);
    const byId = new Map(cards.map((c) => [String(c._id), c]));
    const holder = new Map<string, StockCardDoc>();
    for (const c of cards) for (const k of c.applied_receipts ?? []) holder.set(k, c);
    const reversalOf = new Map<string, string>();
    for (const e of events) {
      if (e.eventType === "stock_receipt_reversed" && !reversalOf.has(e.payload.reversedEventId)) reversalOf.set(e.payload.reversedEventId, e._id);
    }
    const out: ReceiptStatus = { applicable: [], unmatched: [], reversals: [], invalidEvents: invalid };
    for (const e of events) {
      if (e.eventType !== "stock_received") continue;
      const reversal = reversalOf.get(e._id);
      e.payload.lines.forEach((l, i) => {
        const key = receiptKey(e._id, i);
        const line: ReceiptLine = {
          eventId: e._id,
          lineIndex: i,
          name: l.name,
          quantity: l.quantity,
          unit: l.unit,
          stockId: l.stockId,
          ...(e.payload.supplier ? { supplier: e.payload.supplier } : {}),
          ...(e.payload.documentDate ? { documentDate: e.payload.documentDate } : {}),
        };
        const card = holder.get(key);
        if (reversal !== undefined) {
          const reversalKey = receiptKey(reversal, i);
          if (card !== undefined && !(card.applied_receipts ?? []).includes(reversalKey)) out.reversals.push({ ...line, cardId: String(card._id), reversalKey });
          return;
        }
        if (card !== undefined) return;
        const target = l.stockId === null ? undefined : byId.get(l.stockId);
        if (l.stockId === null) out.unmatched.push({ ...line, reason: "no-stock-id" });
        else if (target === undefined) out.unmatched.push({ ...line, reason: "stock-missing" });
        else if (target.unit !== l.unit) out.unmatched.push({ ...line, reason: "unit-mismatch" });
        else out.applicable.push(line);
      });
    }
    return out;
  }

  /** Adds (or for a reversal takes off) a line's quantity on the card once; false when it was applied already. */
  private async apply(cardId: string, key: string, quantity: number): Promise<boolean> {
    let changed = false;
    const r = await this.d.gateway().changeData("stocks", cardId, (card) => {
      const applied = Array.isArray(card.applied_receipts) ? (card.applied_receipts as string[]) : [];
      if (applied.includes(key) || typeof card.left_total !== "number") return false;
      const left = round3(card.left_total + quantity);
      const total = typeof card.total === "number" ? Math.max(card.total, left) : left;
      changed = true;
      return { ...card, left_total: left, total, applied_receipts: [...applied, key] };
    });
    if (!r.masterWrite.ok || !r.localWrite.ok) throw new Error(T.cardUpdateFailed, { cause: r });
    return changed;
  }

  async applyPending(): Promise<{ applied: number; unmatched: UnmatchedLine[]; invalidEvents: number }> {
    const s = await this.status();
    let applied = 0;
    for (const l of s.applicable) if (await this.apply(l.stockId!, receiptKey(l.eventId, l.lineIndex), l.quantity)) applied += 1;
    for (const l of s.reversals) if (await this.apply(l.cardId, l.reversalKey, -l.quantity)) applied += 1;
    return { applied, unmatched: s.unmatched, invalidEvents: s.invalidEvents };
  }

  private async unmatchedLine(eventId: string, lineIndex: number): Promise<UnmatchedLine | undefined> {
    return (await this.status()).unmatched.find((l) => l.eventId === eventId && l.lineIndex === lineIndex);
  }

  async mapLine(eventId: string, lineIndex: number, stockId: string): Promise<ReceiptOutcome> {
    const line = await this.unmatchedLine(eventId, lineIndex);
    if (line === undefined) return { ok: false, message: T.receiptGone };
    const card = (await this.d.cards.list()).find((c) => c._id === stockId);
    if (card === undefined) return { ok: false, message: T.cardMissing };
    if (card.unit !== line.unit) return { ok: false, message: T.unitMismatch(card.unit, line.unit) };
    if (!(await this.apply(stockId, receiptKey(eventId, lineIndex), line.quantity))) return { ok: false, message: T.alreadyApplied };
    return { ok: true, message: T.mapped(line.name, line.quantity, line.unit, card.name) };
  }

  async createCard(eventId: string, lineIndex: number, categoryId: string): Promise<ReceiptOutcome> {
    const line = await this.unmatchedLine(eventId, lineIndex);
    if (line === undefined) return { ok: false, message: T.receiptGone };
    try {
      await this.d.cards.add({
        name: line.name,
        unit: line.unit,
        total: line.quantity,
        warning_limit: 0,
        category: categoryId,
        ...(line.supplier ? { supplier: line.supplier } : {}),
        applied_receipts: [receiptKey(eventId, lineIndex)],
      });
    } catch {
      return { ok: false, message: T.cardAddFailed };
    }
    return { ok: true, message: T.cardCreated(line.name, line.quantity, line.unit) };
  }

  /** One run at a time; a run asked for while one is going is skipped. */
  private run(): void {
    if (this.running !== null) return;
    this.running = this.applyPending()
      .catch((e) => this.d.log.warn(T.watcherFailed, e))
      .finally(() => (this.running = null));
  }

  start(): void {
    this.stop();
    this.run();
    this.stopTimer = this.d.timers.every(() => this.run(), RECEIPT_WATCH_MS);
  }

  stop(): void {
    this.stopTimer?.();
    this.stopTimer = null;
  }

  /** The run going now, for tests and the stop of a session. */
  settled(): Promise<unknown> {
    return this.running ?? Promise.resolve();
  }
}
