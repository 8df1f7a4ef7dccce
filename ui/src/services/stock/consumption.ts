// The open business day's stock consumption: per card the recipes' amounts times the units sold, deducted from
// `left_total` once. Each run writes only the cards whose consumption changed since the last successful run.
import type { CatalogueGateway } from "../catalogue";
import { STOCK_TEXTS, round3 } from "./texts";

export type UnitsByProduct = ReadonlyMap<string, number> | Readonly<Record<string, number>>;

const pairsOf = (units: UnitsByProduct): [string, number][] =>
  (units instanceof Map ? [...units.entries()] : Object.entries(units)).filter(([, n]) => n !== 0).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));

export interface RecipeLines {
  product_id: string;
  recipe: readonly { stock_id: string; amount: number }[];
}

/** A recipe as the read model's cache holds it, read without trusting its shape. */
export function recipeLinesOf(doc: unknown): RecipeLines | null {
  if (typeof doc !== "object" || doc === null) return null;
  const { product_id, recipe } = doc as { product_id?: unknown; recipe?: unknown };
  if (typeof product_id !== "string" || !Array.isArray(recipe)) return null;
  const lines = recipe.flatMap((l: { stock_id?: unknown; amount?: unknown } | null) =>
    l !== null && typeof l === "object" && typeof l.stock_id === "string" && typeof l.amount === "number" && Number.isFinite(l.amount) ? [{ stock_id: l.stock_id, amount: l.amount }] : [],
  );
  return { product_id, recipe: lines };
}

export class StockConsumption {
  private lastInput: string | null = null;
  /** What each card was last written with: "{day}|{amount}". */
  private readonly written = new Map<string, string>();

  /**
   * `recipes` gives the recipes the read model holds in memory (null while none is active); without them they
   * are read through the gateway.
   */
  constructor(
    private readonly gateway: () => CatalogueGateway,
    private readonly recipes: () => readonly unknown[] | null = () => null,
  ) {}

  private async recipeList(): Promise<readonly RecipeLines[]> {
    const cached = this.recipes();
    if (cached !== null) return cached.flatMap((d) => recipeLinesOf(d) ?? []);
    return this.gateway().getAllData("recipes");
  }

  async applyOpenDay(businessDayId: string, unitsByProduct: UnitsByProduct): Promise<void> {
    const pairs = pairsOf(unitsByProduct);
    const input = JSON.stringify([businessDayId, pairs]);
    if (input === this.lastInput) return;
    const g = this.gateway();
    const sold = new Map(pairs);
    const perCard = new Map<string, number>();
    for (const r of await this.recipeList()) {
      const units = sold.get(r.product_id);
      if (units === undefined) continue;
      for (const line of r.recipe) perCard.set(line.stock_id, (perCard.get(line.stock_id) ?? 0) + line.amount * units);
    }
    // A card consumed earlier this day and no longer now goes back to 0.
    for (const [id, key] of this.written) if (key.startsWith(`${businessDayId}|`) && !perCard.has(id)) perCard.set(id, 0);
    let failed = false;
    await Promise.all(
      [...perCard].map(async ([id, raw]) => {
        const amount = round3(raw);
        const key = `${businessDayId}|${amount}`;
        if (this.written.get(id) === key) return;
        try {
          const r = await g.changeData("stocks", id, (card) => {
            if (typeof card.left_total !== "number") return false;
            const before = card.open_day_consumption as { business_day_id?: unknown; amount?: unknown } | undefined;
            const deducted = before?.business_day_id === businessDayId && typeof before.amount === "number" ? before.amount : 0;
            if (deducted === amount) return false;
            return { ...card, left_total: round3(card.left_total - (amount - deducted)), open_day_consumption: { business_day_id: businessDayId, amount } };
          });
          if (!r.masterWrite.ok || !r.localWrite.ok) failed = true;
          else this.written.set(id, key);
        } catch {
          // a card gone since its recipe was written has nothing to deduct from
          failed = true;
        }
      }),
    );
    if (failed) throw new Error(STOCK_TEXTS.consumptionFailed);
    this.lastInput = input;
  }
}
