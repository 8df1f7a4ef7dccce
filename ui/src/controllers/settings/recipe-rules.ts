// The recipe page's rules: the form, the rows kept on saving and the texts of deleted products and stock cards.
import type { RecipeInput } from "../../services/catalogue";
import type { LiveRecord } from "./notice";

export const RECIPE_PAGE_TEXTS = {
  deletedProduct: "(silinmiş ürün)",
  deletedStock: "(silinmiş malzeme)",
  recipeName: (product: string) => `${product} Reçetesi`,
  rows: (n: number) => `${n} Malzeme`,
  noRows: "İçerik tanımlanmamış",
  remove: "Reçeteyi silmek istediğinize emin misiniz?",
} as const;

export interface RecipeForm {
  product_id: string;
  rows: { stock_id: string; amount: string }[];
}

export const newRecipeForm = (products: readonly { _id: string }[], stocks: readonly { _id: string }[]): RecipeForm => ({
  product_id: products[0]?._id ?? "",
  rows: [{ stock_id: stocks[0]?._id ?? "", amount: "" }],
});
export const recipeFormOf = (r: LiveRecord<"recipes">): RecipeForm => ({ product_id: r.product_id, rows: r.recipe.map((l) => ({ stock_id: l.stock_id, amount: String(l.amount) })) });

/** The recipe to send: only rows with a stock card and an amount above 0, amounts as numbers. */
export function recipeInput(f: RecipeForm): RecipeInput {
  const recipe = f.rows.flatMap((r) => {
    const amount = Number(String(r.amount).replace(",", "."));
    return r.stock_id !== "" && Number.isFinite(amount) && amount > 0 ? [{ stock_id: r.stock_id, amount }] : [];
  });
  return { product_id: f.product_id, recipe };
}

export const productNameOf = (id: string, products: readonly LiveRecord<"products">[]) => products.find((p) => p._id === id)?.name ?? RECIPE_PAGE_TEXTS.deletedProduct;

export function ingredientText(line: { stock_id: string; amount: number }, stocks: readonly LiveRecord<"stocks">[]): string {
  const card = stocks.find((s) => s._id === line.stock_id);
  return card === undefined ? `${line.amount} ${RECIPE_PAGE_TEXTS.deletedStock}` : `${line.amount} ${card.unit} ${card.name}`;
}
