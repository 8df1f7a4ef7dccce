// The expense categories' controller for their settings page: each action notes its outcome and answers it.
import type { Readable } from "../../shared/observable";

export const CATEGORY_UI_TEXTS = {
  added: (name: string) => `Kasa gider kategorisi eklendi: ${name}.`,
  saved: (name: string) => `Kasa gider kategorisi güncellendi: ${name}.`,
  removed: "Kasa gider kategorisi silindi.",
  addContext: "Kasa gider kategorisi eklenemedi",
  saveContext: "Kasa gider kategorisi güncellenemedi",
  removeContext: "Kasa gider kategorisi silinemedi",
} as const;

export interface CashboxCategoriesUiDeps {
  categories: Readable<readonly { _id: string; name: string; description: string }[]>;
  service: {
    add(o: { name: string; description: string }): Promise<unknown>;
    update(id: string, changes: { name?: string; description?: string }): Promise<void>;
    remove(id: string): Promise<void>;
  };
  notify: (text: string) => void;
  describe: (e: unknown, context: string) => string;
}

export class CashboxCategoriesUi {
  readonly categories: Readable<readonly { _id: string; name: string; description: string }[]>;

  constructor(private readonly d: CashboxCategoriesUiDeps) {
    this.categories = d.categories;
  }

  private async act(fn: () => Promise<unknown>, done: string, context: string): Promise<boolean> {
    try {
      await fn();
    } catch (e) {
      this.d.notify(this.d.describe(e, context));
      return false;
    }
    this.d.notify(done);
    return true;
  }

  add(o: { name: string; description: string }): Promise<boolean> {
    return this.act(() => this.d.service.add(o), CATEGORY_UI_TEXTS.added(o.name.trim()), CATEGORY_UI_TEXTS.addContext);
  }

  save(id: string, changes: { name: string; description: string }): Promise<boolean> {
    return this.act(() => this.d.service.update(id, changes), CATEGORY_UI_TEXTS.saved(changes.name.trim()), CATEGORY_UI_TEXTS.saveContext);
  }

  remove(id: string): Promise<boolean> {
    return this.act(() => this.d.service.remove(id), CATEGORY_UI_TEXTS.removed, CATEGORY_UI_TEXTS.removeContext);
  }
}
