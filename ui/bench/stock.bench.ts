// The open day's stock consumption after one more unit sold (500 products with recipes, 300 stock cards, one card
// changes) beside the day's first run, which writes every consumed card; both on the memory gateway, with the
// recipes in memory as the register's read model holds them.
import { memoryGateway } from "../src/testing/memory-gateway";
import { StockConsumption } from "../src/services/stock";

const PRODUCTS = 500;
const CARDS = 300;

async function timed(fn: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await fn();
  return (performance.now() - start) * 1e6;
}

const card = (i: number) => ({
  _id: `st-${i}`, name: `Malzeme ${i}`, description: "", unit: "Kg", portion: 1, quantity: 1, first_quantity: 1, total: 1000, left_total: 1000,
  first_total: 1000, warning_value: 1, warning_limit: 1, category: "g1", sub_category: "", producer: "", product: "", warehouse: "", supplier: "", timestamp: 1,
});
// Each product uses two of the first 299 cards; product 0 alone uses card 299, so one more unit of it changes
// that one card alone.
const recipe = (i: number) => ({
  product_id: `p-${i}`,
  recipe: i === 0 ? [{ stock_id: `st-${CARDS - 1}`, amount: 0.125 }] : [{ stock_id: `st-${i % (CARDS - 1)}`, amount: 0.2 }, { stock_id: `st-${(i + 7) % (CARDS - 1)}`, amount: 0.05 }],
});

export async function run(rounds = 3): Promise<[string, number][]> {
  let first = Infinity;
  let more = Infinity;
  for (let r = 0; r < rounds; r++) {
    const mem = memoryGateway();
    const g = mem.gateway;
    await g.putAll("stocks", Array.from({ length: CARDS }, (_, i) => card(i)));
    const recipes = Array.from({ length: PRODUCTS }, (_, i) => recipe(i));
    await g.putAll("recipes", recipes);
    const sold = new Map(Array.from({ length: PRODUCTS }, (_, i) => [`p-${i}`, 1 + (i % 3)] as [string, number]));
    const consumption = new StockConsumption(() => g, () => recipes);
    first = Math.min(first, await timed(() => consumption.applyOpenDay(`bd-${r}`, sold)));
    sold.set("p-0", sold.get("p-0")! + 1);
    more = Math.min(more, await timed(() => consumption.applyOpenDay(`bd-${r}`, sold)));
    await mem.close();
  }
  return [
    ["applyOpenDay after one more unit sold, 500 products, 300 cards", more],
    ["applyOpenDay first of the day, 500 products, 300 cards", first],
  ];
}
