// The stock settings controller: groups and cards follow the read model; unmatched goods-receipt lines are read
// on demand and resolved by mapping them onto a card or making a card of them.
import type { StockCardInput, StockCards, StockCategories, StockGroupInput, StockReceipts, UnmatchedLine } from "../../services/stock";
import { Observable, type Readable } from "../../shared/observable";
import { reported, type LiveRecord, type NoticeDeps } from "./notice";

export const STOCK_UI_TEXTS = {
  groupAdded: (n: string) => `Stok grubu eklendi: ${n}.`,
  groupSaved: (n: string) => `Stok grubu güncellendi: ${n}.`,
  groupRemoved: "Stok grubu silindi.",
  cardAdded: (n: string) => `Stok kartı eklendi: ${n}.`,
  cardSaved: (n: string) => `Stok kartı güncellendi: ${n}.`,
  cardRemoved: "Stok kartı silindi.",
  receiptsUnread: "Eşleşmeyen stok girişleri okunamadı",
} as const;

export interface StockSettingsDeps extends NoticeDeps {
  categories: Readable<readonly LiveRecord<"stocks_cat">[]>;
  items: Readable<readonly LiveRecord<"stocks">[]>;
  groupService: Pick<StockCategories, "add" | "update" | "remove">;
  cardService: Pick<StockCards, "add" | "update" | "remove">;
  receipts: Pick<StockReceipts, "status" | "mapLine" | "createCard">;
  warn(text: string, failure?: unknown): void;
}

export class StockSettingsUi {
  readonly categories: Readable<readonly LiveRecord<"stocks_cat">[]>;
  readonly items: Readable<readonly LiveRecord<"stocks">[]>;
  readonly unmatchedReceipts = new Observable<readonly UnmatchedLine[]>([]);

  constructor(private readonly d: StockSettingsDeps) {
    this.categories = d.categories;
    this.items = d.items;
  }

  addCategory(g: StockGroupInput) {
    return reported(this.d, () => this.d.groupService.add(g), STOCK_UI_TEXTS.groupAdded(g.name), "Stok grubu eklenemedi");
  }

  saveCategory(id: string, g: StockGroupInput, base?: StockGroupInput | null) {
    return reported(this.d, () => this.d.groupService.update(id, g, base), STOCK_UI_TEXTS.groupSaved(g.name), "Stok grubu güncellenemedi");
  }

  removeCategory(id: string) {
    return reported(this.d, () => this.d.groupService.remove(id), STOCK_UI_TEXTS.groupRemoved, "Stok grubu silinemedi");
  }

  addItem(c: StockCardInput) {
    return reported(this.d, () => this.d.cardService.add(c), STOCK_UI_TEXTS.cardAdded(c.name), "Stok kartı eklenemedi");
  }

  saveItem(id: string, c: StockCardInput, base?: StockCardInput | null) {
    return reported(this.d, () => this.d.cardService.update(id, c, base), STOCK_UI_TEXTS.cardSaved(c.name), "Stok kartı güncellenemedi");
  }

  removeItem(id: string) {
    return reported(this.d, () => this.d.cardService.remove(id), STOCK_UI_TEXTS.cardRemoved, "Stok kartı silinemedi");
  }

  async refreshReceipts(): Promise<void> {
    try {
      this.unmatchedReceipts.set((await this.d.receipts.status()).unmatched);
    } catch (e) {
      this.d.warn(STOCK_UI_TEXTS.receiptsUnread, e);
    }
  }

  private async resolve(work: () => Promise<{ ok: boolean; message: string }>): Promise<boolean> {
    let ok = false;
    try {
      const r = await work();
      ok = r.ok;
      this.d.notify(r.message);
    } catch (e) {
      this.d.notify(this.d.describe(e, "Stok girişi işlenemedi"));
    }
    await this.refreshReceipts();
    return ok;
  }

  mapReceipt(line: UnmatchedLine, stockId: string) {
    return this.resolve(() => this.d.receipts.mapLine(line.eventId, line.lineIndex, stockId));
  }

  createReceiptCard(line: UnmatchedLine, categoryId: string) {
    return this.resolve(() => this.d.receipts.createCard(line.eventId, line.lineIndex, categoryId));
  }
}
