import { afterEach, describe, expect, it } from "vitest";
import { memoryGateway, type MemoryGateway } from "../../../testing/memory-gateway";
import { CatalogueRefusalError, Categories, Products, mergeOverBase, type ProductInput } from "..";
import { Customers, phoneNumberOf } from "../../customers";
import { UserFacingError } from "../../../shared/error-kinds";

const opened: MemoryGateway[] = [];
afterEach(async () => void (await Promise.all(opened.splice(0).map((m) => m.close()))));

function catalogue() {
  const mem = memoryGateway();
  opened.push(mem);
  const reports: string[] = [];
  const warnings: string[] = [];
  const deps = {
    gateway: () => mem.gateway,
    ensureReport: async (type: string, id: string, description: string) => {
      if (description === "Bozuk") throw new Error("rapor yazılamadı");
      reports.push(`${type}:${id}:${description}`);
    },
    log: { warn: (t: string) => void warnings.push(t) },
  };
  return { gw: mem.gateway, categories: new Categories(deps), products: new Products(deps), customers: new Customers({ ...deps, nowMs: () => 5_000 }), reports, warnings };
}

const product = (cat_id: string, name: string, over: Partial<ProductInput> = {}): ProductInput => ({
  cat_id, name, type: 2, description: "", priceKurus: 1500, status: 1, tax_value: 10, barcode: 0, notes: "", extras: [], specifies: [], ...over,
});

describe("catalogue services", () => {
  it("a new category stores status 1, no printer, no tags and the count of existing categories as its order", async () => {
    const { categories } = catalogue();
    await categories.add({ name: "Çorbalar", description: "" });
    await categories.add({ name: "İçecekler", description: "Soğuk" });
    expect((await categories.list()).map((c) => [c.name, c.order, c.status, c.printer, c.tags])).toEqual(
      expect.arrayContaining([["Çorbalar", 0, 1, "", ""], ["İçecekler", 1, 1, "", ""]]),
    );
  });

  it("a category with two products is refused with the count before any write; nothing is deleted", async () => {
    const { categories, products } = catalogue();
    const cat = String((await categories.add({ name: "Tatlı", description: "" }))!._id);
    await categories.addSubCategory(cat, "Sütlü");
    await products.add(product(cat, "Sütlaç"));
    await products.add(product(cat, "Kazandibi"));
    const refusal = categories.remove(cat);
    await expect(refusal).rejects.toBeInstanceOf(CatalogueRefusalError);
    await expect(refusal).rejects.toThrow("Bu kategoride 2 ürün var — önce ürünleri taşıyın veya silin.");
    expect(await categories.list()).toHaveLength(1);
    expect(await categories.listSubCategories()).toHaveLength(1);
  });

  it("removing a category without products removes its sub-categories first, and only its own", async () => {
    const { categories } = catalogue();
    const a = String((await categories.add({ name: "A", description: "" }))!._id);
    const b = String((await categories.add({ name: "B", description: "" }))!._id);
    await categories.addSubCategory(a, "A1");
    await categories.addSubCategory(a, "A2");
    await categories.addSubCategory(b, "B1");
    await categories.remove(a);
    expect((await categories.list()).map((c) => c.name)).toEqual(["B"]);
    expect((await categories.listSubCategories()).map((s) => [s.name, s.description, s.status])).toEqual([["B1", "", 1]]);
  });

  it("a new product ensures its Product report entry; a report failure is logged and the product stands", async () => {
    const { products, reports, warnings } = catalogue();
    const ok = await products.add(product("c1", "Ayran"));
    await products.add(product("c1", "Bozuk"));
    expect(reports).toEqual([`Product:${String(ok!._id)}:Ayran`]);
    expect(warnings).toEqual(["[report.ensure] ürün raporu oluşturulamadı"]);
    expect(await products.list()).toHaveLength(2);
  });

  it("an edit keeps a field another register changed that this form left alone", async () => {
    const { products, gw } = catalogue();
    const id = String((await products.add(product("c1", "Çay")))!._id);
    const base = product("c1", "Çay");
    // Another register changes the price; this form changes only the name.
    await gw.updateData("products", id, { priceKurus: 2000 });
    await products.update(id, { ...base, name: "Demli Çay" }, base);
    const stored = (await products.list())[0]!;
    expect([stored.name, stored.priceKurus]).toEqual(["Demli Çay", 2000]);
    // A field the user changed wins.
    await products.update(id, { ...base, priceKurus: 3000 }, base);
    expect((await products.list())[0]!.priceKurus).toBe(3000);
  });

  it.each([
    { name: "no base: the form as it stands", current: { a: 1, b: 9 }, form: { a: 2, b: 2 }, base: null, out: { a: 2, b: 2 } },
    { name: "untouched field keeps the stored change", current: { a: 1, b: 9 }, form: { a: 2, b: 2 }, base: { a: 1, b: 2 }, out: { a: 2, b: 9 } },
    { name: "nested values compare by content", current: { x: [1, 2] }, form: { x: [1] }, base: { x: [1] }, out: { x: [1, 2] } },
  ])("merge over the base: $name", ({ current, form, base, out }) => {
    expect(mergeOverBase(current, form, base)).toEqual(out);
  });
});

describe("customer service", () => {
  it.each([
    ["0 (532) 123-45 67", 5321234567],
    ["", 0],
    ["yok", 0],
    [5551112233, 5551112233],
  ])("phone %j is stored as %d", (typed, stored) => {
    expect(phoneNumberOf(typed)).toBe(stored);
  });

  it("a new customer is stored NEAR with no picture and its Customer report entry named by name and surname", async () => {
    const { customers, reports } = catalogue();
    const doc = await customers.add({ name: "Ayşe", surname: "Kaya", phone_number: "0 (532) 123 45 67", address: "Kadıköy" });
    const stored = (await customers.list())[0]!;
    expect([stored.phone_number, stored.type, stored.picture, stored.timestamp]).toEqual([5321234567, 0, "", 5_000]);
    expect(reports).toEqual([`Customer:${String(doc!._id)}:Ayşe Kaya`]);
  });

  it("a phone one past the safe integers is refused by the write schema with the service's text, nothing stored", async () => {
    const { customers } = catalogue();
    const add = customers.add({ name: "Çok", surname: "Uzun", phone_number: String(Number.MAX_SAFE_INTEGER + 1), address: "" });
    await expect(add).rejects.toThrow("Müşteri eklenemedi.");
    await expect(add).rejects.not.toBeInstanceOf(UserFacingError);
    expect(await customers.list()).toEqual([]);
  });
});
