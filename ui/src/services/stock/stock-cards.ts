// Stock groups and stock cards through the data gateway. A group is removed only once no card is in it.
import type { DocumentOf } from "../../domain/documents/registry";
import { CatalogueRefusalError, changeFields, writeOrFail, type CatalogueGateway } from "../catalogue";
import { STOCK_TEXTS as T } from "./texts";

export type StockCardDoc = DocumentOf<"stocks", "stored"> | DocumentOf<"stocks">;
export type StockGroupDoc = DocumentOf<"stocks_cat", "stored"> | DocumentOf<"stocks_cat">;
export type StockUnit = DocumentOf<"stocks">["unit"];

export interface StockGroupInput {
  name: string;
  description: string;
}

export interface StockCardInput {
  name: string;
  category: string;
  unit: StockUnit;
  total: number;
  warning_limit: number;
}

export interface NewStockCard extends StockCardInput {
  supplier?: string;
  applied_receipts?: string[];
}

export class StockCategories {
  constructor(private readonly gateway: () => CatalogueGateway) {}

  list(): Promise<StockGroupDoc[]> {
    return this.gateway().getAllData("stocks_cat");
  }

  add(g: StockGroupInput) {
    return writeOrFail(() => this.gateway().addData("stocks_cat", { name: g.name, description: g.description }), T.groupAddFailed);
  }

  update(id: string, g: StockGroupInput, base?: StockGroupInput | null) {
    return writeOrFail(() => changeFields(this.gateway(), "stocks_cat", id, { name: g.name, description: g.description }, base ? { ...base } : null), T.groupUpdateFailed);
  }

  async remove(id: string): Promise<void> {
    const cards = (await this.gateway().getAllData("stocks")).filter((s) => s.category === id).length;
    if (cards > 0) throw new CatalogueRefusalError(T.groupHasCards(cards));
    await writeOrFail(() => this.gateway().removeData("stocks_cat", id), T.groupRemoveFailed);
  }
}

export class StockCards {
  constructor(
    private readonly gateway: () => CatalogueGateway,
    private readonly nowMs: () => number,
  ) {}

  list(): Promise<StockCardDoc[]> {
    return this.gateway().getAllData("stocks");
  }

  add(c: NewStockCard) {
    const fields = {
      name: c.name,
      description: "",
      unit: c.unit,
      portion: 1,
      quantity: c.total,
      first_quantity: c.total,
      total: c.total,
      left_total: c.total,
      first_total: c.total,
      warning_value: c.warning_limit,
      warning_limit: c.warning_limit,
      category: c.category,
      sub_category: "",
      producer: "",
      product: "",
      warehouse: "",
      supplier: c.supplier ?? "",
      timestamp: this.nowMs(),
      ...(c.applied_receipts ? { applied_receipts: c.applied_receipts } : {}),
    };
    return writeOrFail(() => this.gateway().addData("stocks", fields), T.cardAddFailed);
  }

  update(id: string, c: StockCardInput, base?: StockCardInput | null) {
    const pick = (x: StockCardInput) => ({ name: x.name, category: x.category, unit: x.unit, total: x.total, warning_limit: x.warning_limit });
    return writeOrFail(() => changeFields(this.gateway(), "stocks", id, pick(c), base ? pick(base) : null), T.cardUpdateFailed);
  }

  async remove(id: string): Promise<void> {
    await writeOrFail(() => this.gateway().removeData("stocks", id), T.cardRemoveFailed);
  }
}
