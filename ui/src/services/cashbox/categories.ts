// Expense categories of the cash box, kept in their own local store.
import type { LegacyDataService } from "../../data/gateway";
import { UserFacingError } from "../../shared/error-kinds";

export const CATEGORY_TEXTS = {
  addFailed: "Kasa gider kategorisi eklenemedi.",
  updateFailed: "Kasa gider kategorisi güncellenemedi.",
  removeFailed: "Kasa gider kategorisi silinemedi.",
} as const;

export interface CashboxCategory {
  _id: string;
  _rev?: string;
  name: string;
  description: string;
  timestamp: number;
}

type Gateway = Pick<LegacyDataService, "getAllData" | "addData" | "updateData" | "removeData" | "parse">;

export class CashboxCategories {
  constructor(private readonly d: { gateway: () => Gateway; nowMs: () => number }) {}

  async list(): Promise<CashboxCategory[]> {
    return (await this.d.gateway().getAllData("cashbox_categories"));
  }

  async add(o: { name: string; description: string }): Promise<CashboxCategory> {
    const r = await this.d.gateway().addData("cashbox_categories", { name: o.name.trim(), description: o.description, timestamp: this.d.nowMs() });
    if (!r.localWrite.ok || !r.masterWrite.ok) throw new UserFacingError(CATEGORY_TEXTS.addFailed);
    if (r.doc === null) throw new UserFacingError(CATEGORY_TEXTS.addFailed);
    return this.d.gateway().parse("cashbox_categories", r.doc);
  }

  async update(id: string, changes: Partial<Pick<CashboxCategory, "name" | "description">>): Promise<void> {
    const r = await this.d.gateway().updateData("cashbox_categories", id, changes);
    if (!r.localWrite.ok || !r.masterWrite.ok) throw new UserFacingError(CATEGORY_TEXTS.updateFailed);
  }

  async remove(id: string): Promise<void> {
    const r = await this.d.gateway().removeData("cashbox_categories", id);
    if (!r.localWrite.ok || !r.masterWrite.ok) throw new UserFacingError(CATEGORY_TEXTS.removeFailed);
  }
}
