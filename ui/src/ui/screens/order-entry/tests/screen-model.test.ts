import { describe, expect, it } from "vitest";
import type { CheckProjection } from "../../../../domain/check/projection-types";
import { formatKurus } from "../../../../domain/money/amounts";
import * as C from "../../../../domain/orders/cart";
import { activeProducts, cardsShown, menuIndex, sinceLastEvent, turkishLower } from "../screen-model";

const categories = [
  { _id: "c-grill", name: "Izgara", order: 1 },
  { _id: "c-drink", name: "İçecek", order: 2 },
];
const docs = [
  { _id: "p1", name: "Adana Kebap", cat_id: "c-grill", priceKurus: 450000, tax_value: 10, status: 1 },
  { _id: "p2", name: "Ayran", cat_id: "c-drink", priceKurus: 2750, tax_value: 10, status: 1, subcat_id: "s-cold" },
  { _id: "p3", name: "Izgara Köfte Porsiyon", cat_id: "c-grill", priceKurus: 3800, tax_value: 10, status: 1, specifies: [{ spec_name: "Tam", spec_price_kurus: 100 }] },
  { _id: "p4", name: "Çay", cat_id: "c-drink", priceKurus: 1000, tax_value: 10, status: 1, subcat_id: "s-hot" },
  { _id: "p5", name: "Kapalı Ürün", cat_id: "c-drink", priceKurus: 1000, tax_value: 10, status: 0 },
  { _id: "p6", name: "İskender", cat_id: "c-gone", priceKurus: 5000, tax_value: 10, status: 1 },
  { _id: "p7", name: "Ispanaklı Pide", cat_id: "c-grill", priceKurus: 3000, tax_value: 10, status: 1 },
];
const products = activeProducts(docs);
const index = menuIndex(products, categories);

describe("order entry's menu index", () => {
  it("shows per category, sub-category and search what a filter over the active products in catalogue order shows", () => {
    const cases = [
      { categoryId: null, subCategoryId: null, search: "" },
      { categoryId: "c-grill", subCategoryId: null, search: "" },
      { categoryId: "c-drink", subCategoryId: null, search: "" },
      { categoryId: "c-drink", subCategoryId: "s-hot", search: "" },
      { categoryId: "c-none", subCategoryId: null, search: "" },
      { categoryId: null, subCategoryId: null, search: "  KEBAP " },
      // Turkish casing: "İ" lowers to "i" and "I" to "ı".
      { categoryId: null, subCategoryId: null, search: "iskender" },
      { categoryId: "c-grill", subCategoryId: null, search: "ızgara" },
      { categoryId: "c-grill", subCategoryId: null, search: "zzz" },
    ];
    for (const o of cases) {
      const needle = turkishLower(o.search.trim());
      const expected = products
        .filter((p) => o.categoryId === null || p.cat_id === o.categoryId)
        .filter((p) => o.subCategoryId === null || p.subcat_id === o.subCategoryId)
        .filter((p) => needle === "" || turkishLower(p.name).includes(needle))
        .map((p) => p._id);
      expect([o, cardsShown(index, o).map((c) => c.product._id)]).toEqual([o, expected]);
    }
  });

  it("gives each card its price, its category's name (none for an unknown one), the long-name and variant marks", () => {
    const card = (id: string) => index.cards.find((c) => c.product._id === id)!;
    const of = (id: string) => {
      const c = card(id);
      return [c.priceText, c.categoryName, c.long, c.variants];
    };
    expect([of("p1"), of("p3"), of("p2"), of("p6")]).toEqual([
      [formatKurus(450000), "Izgara", false, false],
      [formatKurus(3800), "Izgara", true, true],
      [formatKurus(2750), "İçecek", false, false],
      [formatKurus(5000), "", false, false],
    ]);
    expect([...index.byCategory].map(([id, list]) => [id, list.length])).toEqual([["c-grill", 3], ["c-drink", 2], ["c-gone", 1]]);
  });

  it("counts each product's active sent quantity and unsent cart items as the per-product count does", () => {
    let cart = C.emptyCart();
    for (const p of [products[0]!, products[0]!, products[1]!]) cart = C.addProduct(cart, p, { owner: "ali", nowMs: 1 });
    const lines = [
      { productId: "p1", activeQuantity: 2 },
      { productId: "p2", activeQuantity: 0 },
      { productId: "p4", activeQuantity: 1.5 },
      { productId: "p4", activeQuantity: 1 },
    ];
    const projection = { lines } as unknown as CheckProjection;
    for (const p of [projection, null]) {
      const counts = C.countsInCheck(cart, p);
      expect(products.map((x) => counts.get(x._id) ?? 0)).toEqual(products.map((x) => C.countInCheck(cart, p, x._id)));
    }
    expect(C.countsInCheck(cart, projection).get("p1")).toBe(4);
  });
});

describe("the header's age of the check", () => {
  const now = Date.parse("2026-04-01T12:00:00Z");
  it.each([
    ["no check: nothing", null, null],
    ["just now", { lastEventAt: "2026-04-01T11:59:40Z" }, "Az önce"],
    ["minutes", { lastEventAt: "2026-04-01T11:35:00Z" }, "25 dk önce"],
    ["hours", { lastEventAt: "2026-04-01T09:10:00Z" }, "2 saat önce"],
    ["no event time yet", { lastEventAt: null }, "Az önce"],
  ])("%s", (_n, projection, text) => {
    expect(sinceLastEvent(projection, now)).toBe(text);
  });
});
