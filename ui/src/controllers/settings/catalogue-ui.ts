// The menu, recipe and customer settings controllers: the records follow the read model, each change goes through
// the catalogue services and is reported as a note.
import type { CategoryInput, Categories, ProductInput, Products, RecipeInput, Recipes } from "../../services/catalogue";
import type { CustomerInput, Customers } from "../../services/customers";
import { Observable, type Readable } from "../../shared/observable";
import { reported, type LiveRecord, type NoticeDeps } from "./notice";
import { orderPrinter, type PrinterWithMission } from "../../domain/orders/printer-choice";

export const MENU_TEXTS = {
  categoryAdded: (n: string) => `Kategori eklendi: ${n}.`,
  categorySaved: (n: string) => `Kategori güncellendi: ${n}.`,
  categoryRemoved: "Kategori silindi.",
  subAdded: (n: string) => `Alt kategori eklendi: ${n}.`,
  subSaved: (n: string) => `Alt kategori güncellendi: ${n}.`,
  subRemoved: "Alt kategori silindi.",
  productAdded: (n: string) => `Ürün eklendi: ${n}.`,
  productSaved: (n: string) => `Ürün güncellendi: ${n}.`,
  productRemoved: "Ürün silindi.",
  noAvailability: "Ürün durumu bu terminalde değiştirilemiyor.",
  availabilityActor: "kasiyer",
} as const;

export interface MarketplaceAvailabilityPort {
  setProductAvailable(product: LiveRecord<"products">, available: boolean, actorName: string): Promise<{ ok: boolean; message: string }>;
}

export interface MenuSettingsDeps extends NoticeDeps {
  categories: Readable<readonly LiveRecord<"categories">[]>;
  subCategories: Readable<readonly LiveRecord<"sub_cats">[]>;
  products: Readable<readonly LiveRecord<"products">[]>;
  categoryService: Pick<Categories, "add" | "update" | "remove" | "addSubCategory" | "updateSubCategory" | "removeSubCategory">;
  productService: Pick<Products, "add" | "update" | "remove">;
  printers: () => Promise<readonly PrinterWithMission[]>;
  /** The marketplace availability service where this register has one, read at the time of the call. */
  availability: () => MarketplaceAvailabilityPort | null;
}

export class MenuSettingsUi {
  readonly categories: Readable<readonly LiveRecord<"categories">[]>;
  readonly subCategories: Readable<readonly LiveRecord<"sub_cats">[]>;
  readonly products: Readable<readonly LiveRecord<"products">[]>;
  readonly printerNames = new Observable<readonly string[]>([]);
  /** Where a category on the default prints: the first order printer, else the first saved. */
  readonly defaultPrinter = new Observable<string | undefined>(undefined);

  constructor(private readonly d: MenuSettingsDeps) {
    this.categories = d.categories;
    this.subCategories = d.subCategories;
    this.products = d.products;
  }

  async refreshPrinters(): Promise<void> {
    const saved = await this.d.printers().catch(() => []);
    this.printerNames.set(saved.map((p) => p.name));
    this.defaultPrinter.set(orderPrinter(saved)?.name);
  }

  addCategory(c: { name: string; description: string }) {
    return reported(this.d, () => this.d.categoryService.add(c), MENU_TEXTS.categoryAdded(c.name), "Kategori eklenemedi");
  }

  saveCategory(id: string, c: CategoryInput, base?: CategoryInput | null) {
    return reported(this.d, () => this.d.categoryService.update(id, c, base), MENU_TEXTS.categorySaved(c.name), "Kategori güncellenemedi");
  }

  removeCategory(id: string) {
    return reported(this.d, () => this.d.categoryService.remove(id), MENU_TEXTS.categoryRemoved, "Kategori silinemedi");
  }

  addSubCategory(categoryId: string, name: string) {
    return reported(this.d, () => this.d.categoryService.addSubCategory(categoryId, name), MENU_TEXTS.subAdded(name), "Alt kategori eklenemedi");
  }

  saveSubCategory(id: string, name: string) {
    return reported(this.d, () => this.d.categoryService.updateSubCategory(id, name), MENU_TEXTS.subSaved(name), "Alt kategori güncellenemedi");
  }

  removeSubCategory(id: string) {
    return reported(this.d, () => this.d.categoryService.removeSubCategory(id), MENU_TEXTS.subRemoved, "Alt kategori silinemedi");
  }

  addProduct(p: ProductInput) {
    return reported(this.d, () => this.d.productService.add(p), MENU_TEXTS.productAdded(p.name), "Ürün eklenemedi");
  }

  saveProduct(id: string, p: ProductInput, base?: ProductInput | null) {
    return reported(this.d, () => this.d.productService.update(id, p, base), MENU_TEXTS.productSaved(p.name), "Ürün güncellenemedi");
  }

  removeProduct(id: string) {
    return reported(this.d, () => this.d.productService.remove(id), MENU_TEXTS.productRemoved, "Ürün silinemedi");
  }

  async setProductAvailable(product: LiveRecord<"products">, available: boolean): Promise<boolean> {
    const service = this.d.availability();
    if (service === null) {
      this.d.notify(MENU_TEXTS.noAvailability);
      return false;
    }
    try {
      const r = await service.setProductAvailable(product, available, MENU_TEXTS.availabilityActor);
      if (r.message) this.d.notify(r.message);
      return r.ok;
    } catch (e) {
      this.d.notify(this.d.describe(e, "Ürün durumu değiştirilemedi"));
      return false;
    }
  }
}

export const RECIPE_TEXTS = { added: "Reçete eklendi.", saved: "Reçete güncellendi.", removed: "Reçete silindi." } as const;

export interface RecipesDeps extends NoticeDeps {
  recipes: Readable<readonly LiveRecord<"recipes">[]>;
  products: Readable<readonly LiveRecord<"products">[]>;
  stocks: Readable<readonly LiveRecord<"stocks">[]>;
  service: Pick<Recipes, "add" | "update" | "remove">;
}

export class RecipesUi {
  readonly recipes: Readable<readonly LiveRecord<"recipes">[]>;
  readonly products: Readable<readonly LiveRecord<"products">[]>;
  readonly stocks: Readable<readonly LiveRecord<"stocks">[]>;

  constructor(private readonly d: RecipesDeps) {
    this.recipes = d.recipes;
    this.products = d.products;
    this.stocks = d.stocks;
  }

  add(r: RecipeInput) {
    return reported(this.d, () => this.d.service.add(r), RECIPE_TEXTS.added, "Reçete eklenemedi");
  }

  save(id: string, r: RecipeInput, base?: RecipeInput | null) {
    return reported(this.d, () => this.d.service.update(id, r, base), RECIPE_TEXTS.saved, "Reçete güncellenemedi");
  }

  remove(id: string) {
    return reported(this.d, () => this.d.service.remove(id), RECIPE_TEXTS.removed, "Reçete silinemedi");
  }
}

export const CUSTOMER_UI_TEXTS = {
  added: (c: { name: string; surname: string }) => `Müşteri eklendi: ${c.name} ${c.surname}.`,
  saved: (c: { name: string; surname: string }) => `Müşteri güncellendi: ${c.name} ${c.surname}.`,
  removed: "Müşteri silindi.",
} as const;

export interface CustomersUiDeps extends NoticeDeps {
  customers: Readable<readonly LiveRecord<"customers">[]>;
  service: Pick<Customers, "add" | "update" | "remove">;
}

export class CustomersUi {
  readonly customers: Readable<readonly LiveRecord<"customers">[]>;

  constructor(private readonly d: CustomersUiDeps) {
    this.customers = d.customers;
  }

  add(c: CustomerInput) {
    return reported(this.d, () => this.d.service.add(c), CUSTOMER_UI_TEXTS.added(c), "Müşteri eklenemedi");
  }

  /** Adds the customer and gives the stored record, for order entry's "Müşteriyi Kaydet ve Hesabı Aç"; null on failure. */
  async addAndReturn(c: CustomerInput): Promise<{ _id: string; name: string; surname: string; phone_number: number; address: string } | null> {
    let doc: Awaited<ReturnType<Customers["add"]>> = null;
    const ok = await reported(this.d, async () => (doc = await this.d.service.add(c)), CUSTOMER_UI_TEXTS.added(c), "Müşteri eklenemedi");
    const stored = doc as { _id?: unknown; phone_number?: unknown } | null;
    if (!ok || stored === null || typeof stored._id !== "string") return null;
    return { _id: stored._id, name: c.name, surname: c.surname, phone_number: typeof stored.phone_number === "number" ? stored.phone_number : 0, address: c.address };
  }

  save(id: string, c: CustomerInput, base?: CustomerInput | null) {
    return reported(this.d, () => this.d.service.update(id, c, base), CUSTOMER_UI_TEXTS.saved(c), "Müşteri güncellenemedi");
  }

  remove(id: string) {
    return reported(this.d, () => this.d.service.remove(id), CUSTOMER_UI_TEXTS.removed, "Müşteri silinemedi");
  }
}
