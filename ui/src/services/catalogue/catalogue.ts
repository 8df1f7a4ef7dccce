// Categories with their sub-categories, products and recipes through the data gateway. A category is removed
// only once no product refers to it, its sub-categories first.
import type { DocumentOf } from "../../domain/documents/registry";
import { CatalogueRefusalError, changeFields, writeOrFail, type CatalogueGateway } from "./write";
import { CATALOGUE_TEXTS as T } from "./texts";

export type CategoryDoc = DocumentOf<"categories", "stored"> | DocumentOf<"categories">;
export type SubCategoryDoc = DocumentOf<"sub_cats", "stored"> | DocumentOf<"sub_cats">;
export type ProductDoc = DocumentOf<"products", "stored"> | DocumentOf<"products">;
export type RecipeDoc = DocumentOf<"recipes", "stored"> | DocumentOf<"recipes">;
export type StockDoc = DocumentOf<"stocks", "stored"> | DocumentOf<"stocks">;

export interface CategoryInput {
  name: string;
  description: string;
  printer?: string;
}

/** The members of a product that the menu settings edit. */
export type ProductInput = Pick<
  DocumentOf<"products">,
  "cat_id" | "type" | "description" | "name" | "priceKurus" | "status" | "tax_value" | "barcode" | "notes" | "subcat_id" | "specifies" | "extras"
>;

export interface RecipeInput {
  product_id: string;
  recipe: { stock_id: string; amount: number }[];
}

/** The report service's counter entry of a subject, where one is built. */
export type EnsureReport = (type: string, id: string, description: string) => Promise<unknown>;

export interface CatalogueDeps {
  gateway: () => CatalogueGateway;
  ensureReport?: EnsureReport | null;
  log: { warn(text: string, failure?: unknown): void };
}

export class Categories {
  constructor(private readonly d: CatalogueDeps) {}

  list(): Promise<CategoryDoc[]> {
    return this.d.gateway().getAllData("categories");
  }

  listSubCategories(): Promise<SubCategoryDoc[]> {
    return this.d.gateway().getAllData("sub_cats");
  }

  async add(c: CategoryInput) {
    const g = this.d.gateway();
    const order = (await g.getAllData("categories")).length;
    const fields = { name: c.name, description: c.description, status: 1, printer: c.printer ?? "", order, tags: "" };
    return writeOrFail(() => g.addData("categories", fields), T.categoryAddFailed);
  }

  async update(id: string, c: CategoryInput, base?: CategoryInput | null) {
    const fields: Record<string, unknown> = { name: c.name, description: c.description };
    if (c.printer !== undefined) fields.printer = c.printer;
    return writeOrFail(() => changeFields(this.d.gateway(), "categories", id, fields, base as Record<string, unknown> | null), T.categoryUpdateFailed);
  }

  async remove(id: string): Promise<void> {
    const g = this.d.gateway();
    const products = (await g.getAllData("products")).filter((p) => p.cat_id === id).length;
    if (products > 0) throw new CatalogueRefusalError(T.categoryHasProducts(products));
    for (const sub of (await g.getAllData("sub_cats")).filter((s) => s.cat_id === id)) {
      await writeOrFail(() => g.removeData("sub_cats", String(sub._id)), T.categoryRemoveFailed);
    }
    await writeOrFail(() => g.removeData("categories", id), T.categoryRemoveFailed);
  }

  addSubCategory(categoryId: string, name: string) {
    return writeOrFail(() => this.d.gateway().addData("sub_cats", { cat_id: categoryId, name, description: "", status: 1 }), T.subCategoryAddFailed);
  }

  updateSubCategory(id: string, name: string) {
    return writeOrFail(() => changeFields(this.d.gateway(), "sub_cats", id, { name }), T.subCategoryUpdateFailed);
  }

  async removeSubCategory(id: string): Promise<void> {
    await writeOrFail(() => this.d.gateway().removeData("sub_cats", id), T.subCategoryRemoveFailed);
  }
}

export class Products {
  constructor(private readonly d: CatalogueDeps) {}

  list(): Promise<ProductDoc[]> {
    return this.d.gateway().getAllData("products");
  }

  async add(p: ProductInput) {
    const doc = await writeOrFail(() => this.d.gateway().addData("products", { ...p }), T.productAddFailed);
    if (doc !== null && this.d.ensureReport) {
      try {
        await this.d.ensureReport("Product", String(doc._id), p.name);
      } catch (e) {
        this.d.log.warn(T.productReportFailed, e);
      }
    }
    return doc;
  }

  update(id: string, p: ProductInput, base?: ProductInput | null) {
    return writeOrFail(() => changeFields(this.d.gateway(), "products", id, { ...p }, base as Record<string, unknown> | null), T.productUpdateFailed);
  }

  async remove(id: string): Promise<void> {
    await writeOrFail(() => this.d.gateway().removeData("products", id), T.productRemoveFailed);
  }
}

export class Recipes {
  constructor(private readonly d: CatalogueDeps) {}

  list(): Promise<RecipeDoc[]> {
    return this.d.gateway().getAllData("recipes");
  }

  async listCatalog(): Promise<{ products: ProductDoc[]; stocks: StockDoc[] }> {
    const g = this.d.gateway();
    const [products, stocks] = await Promise.all([g.getAllData("products"), g.getAllData("stocks")]);
    return { products, stocks };
  }

  add(r: RecipeInput) {
    return writeOrFail(() => this.d.gateway().addData("recipes", { ...r }), T.recipeAddFailed);
  }

  update(id: string, r: RecipeInput, base?: RecipeInput | null) {
    return writeOrFail(() => changeFields(this.d.gateway(), "recipes", id, { ...r }, base as Record<string, unknown> | null), T.recipeUpdateFailed);
  }

  async remove(id: string): Promise<void> {
    await writeOrFail(() => this.d.gateway().removeData("recipes", id), T.recipeRemoveFailed);
  }
}
