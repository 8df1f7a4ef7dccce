// The open business day's stock consumption: per card the recipes' amounts times the units sold, deducted from
// `left_total` once. Each run writes only the cards whose consumption changed since the last successful run.
import type { CatalogueGateway } from "../catalogue";
import { STOCK_TEXTS, round3 } from "./texts";

export type UnitsByProduct = ReadonlyMap<string, number> | Readonly<Record<string, number>>;

const pairsOf = (units: UnitsByProduct): [string, number][] =>
  (units instanceof Map ? [...units.entries()] : Object.entries(units)).filter(([, n]) => n !== 0).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0));

export class StockConsumption {
  private lastInput: string | null = null;
  /** What each card was last written with: "{day}|{amount}". */
  private readonly written = new Map<string, string>();

  constructor(private readonly gateway: () => CatalogueGateway) {}

  async applyOpenDay(businessDayId: string, unitsByProduct: UnitsByProduct): Promise<void> {
    const pairs = pairsOf(unitsByProduct);
    const input = JSON.stringify([businessDayId, pairs]);
    if (input === this.lastInput) return;
    const g = this.gateway();
    const sold = new Map(pairs);
    const perCard = new Map<string, number>();
    for (const r of await g.getAllData("recipes")) {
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
