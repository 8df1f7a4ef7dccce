// The cashbox screen's controller: the read model's entries, the summary (only the newest load stores it), adding,
// reversing through the PIN gate, and the drawer kick.
import { formatKurus } from "../../domain/money/amounts";
import type { CashboxEntry, CashboxSummary } from "../../domain/cashbox/cashbox";
import { Observable, type Readable } from "../../shared/observable";

export const CASHBOX_UI_TEXTS = {
  loadFailed: (t: string) => `Kasa verisi yüklenemedi: ${t}`,
  added: (type: string, description: string, cashKurus: number) => `Kasaya ${type} eklendi: ${description} (${formatKurus(cashKurus)}).`,
  addFailed: (t: string) => `Kasa hareketi eklenemedi: ${t}`,
  notAuthorized: "Kasa hareketi iptali yetkilendirilmedi.",
  reversed: "Kasa hareketi iptal edildi (ters kayıt eklendi).",
  reverseFailed: (t: string) => `Kasa hareketi iptal edilemedi: ${t}`,
  drawerFailed: (t: string) => `Kasa çekmecesi açılamadı: ${t}`,
} as const;

const ZERO: CashboxSummary = { incomesKurus: 0, outcomesKurus: 0, todaySalesKurus: 0, netCashKurus: 0 };

export interface NewCashboxEntry {
  type: string;
  description: string;
  cashKurus: number;
  cardKurus: number;
  couponKurus: number;
  user: string;
  categoryId?: string | null;
}

export interface CashboxUiDeps {
  entries: Readable<readonly CashboxEntry[]>;
  cashbox: {
    getSummary(): Promise<CashboxSummary>;
    summarizeEntries(entries: readonly CashboxEntry[]): Promise<CashboxSummary>;
    addEntry(e: NewCashboxEntry): Promise<unknown>;
    reverseEntry(id: string, o: { user: string; reason?: string }): Promise<unknown>;
  };
  gate: { requirePerm(action: "undoPayment", proceed: (actor: { name?: string } | null) => Promise<unknown>): Promise<{ executed: true } | { executed: false; message: string }> };
  kickDrawer: () => Promise<string>;
  notify: (text: string) => void;
  describe: (e: unknown) => string;
}

export class CashboxUi {
  readonly cashboxEntries: Readable<readonly CashboxEntry[]>;
  readonly cashboxSummary = new Observable<CashboxSummary>(ZERO);
  private load = 0;

  constructor(private readonly d: CashboxUiDeps) {
    const sorted = new Observable<readonly CashboxEntry[]>([]);
    d.entries.subscribe((list) => {
      sorted.set([...list].sort((a, b) => b.timestamp - a.timestamp));
      // The totals follow the list, whichever register wrote the entry; once the screen has loaded them.
      if (this.load > 0) void this.summarize(() => this.d.cashbox.summarizeEntries(list));
    });
    this.cashboxEntries = sorted;
  }

  loadCashbox(): Promise<void> {
    return this.summarize(() => this.d.cashbox.getSummary());
  }

  private async summarize(read: () => Promise<CashboxSummary>): Promise<void> {
    const n = ++this.load;
    try {
      const summary = await read();
      if (n === this.load) this.cashboxSummary.set(summary);
    } catch (e) {
      if (n === this.load) this.d.notify(CASHBOX_UI_TEXTS.loadFailed(this.d.describe(e)));
    }
  }

  async addCashboxEntry(entry: NewCashboxEntry): Promise<boolean> {
    try {
      await this.d.cashbox.addEntry(entry);
    } catch (e) {
      this.d.notify(CASHBOX_UI_TEXTS.addFailed(this.d.describe(e)));
      return false;
    }
    this.d.notify(CASHBOX_UI_TEXTS.added(entry.type, entry.description.trim(), entry.cashKurus));
    await this.loadCashbox();
    return true;
  }

  async reverseCashboxEntry(id: string, reason?: string): Promise<boolean> {
    let failure: unknown = null;
    const gate = await this.d.gate.requirePerm("undoPayment", async (actor) => {
      try {
        await this.d.cashbox.reverseEntry(id, { user: actor?.name || "Kasiyer", ...(reason !== undefined ? { reason } : {}) });
      } catch (e) {
        failure = e;
      }
    });
    if (!gate.executed) {
      this.d.notify(gate.message || CASHBOX_UI_TEXTS.notAuthorized);
      return false;
    }
    if (failure !== null) {
      this.d.notify(CASHBOX_UI_TEXTS.reverseFailed(this.d.describe(failure)));
      return false;
    }
    this.d.notify(CASHBOX_UI_TEXTS.reversed);
    await this.loadCashbox();
    return true;
  }

  async openCashDrawer(): Promise<void> {
    try {
      this.d.notify(await this.d.kickDrawer());
    } catch (e) {
      this.d.notify(CASHBOX_UI_TEXTS.drawerFailed(this.d.describe(e)));
    }
  }
}
