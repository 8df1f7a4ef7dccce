import { describe, expect, it } from "vitest";
import {
  CustomersUi,
  FloorsAndTablesUi,
  GeneralSettingsUi,
  MENU_TEXTS,
  MenuSettingsUi,
  QrPrintUi,
  StockSettingsUi,
  ageText,
  cardsForLine,
  customerMatches,
  extraEntry,
  groupFormOf,
  ingredientText,
  maskedPin,
  newGroupForm,
  newProductForm,
  newStockCardForm,
  newTableForm,
  normaliseProduct,
  pinError,
  printerChoices,
  productErrors,
  productMatches,
  productNameOf,
  recipeInput,
  stockCardInput,
  stockFill,
  stockNumber,
  subCategoryFor,
  tableSendable,
  type LiveRecord,
  type ProductForm,
} from "..";
import { Observable } from "../../../shared/observable";
import { GeneralSettings, QR_TEXTS, type SettingsStore } from "../../../services/general-settings";
import type { UnmatchedLine } from "../../../services/stock";

const form = (over: Partial<ProductForm>): ProductForm => ({ ...newProductForm({ openCategory: "c1", categories: [] }), name: "Çay", priceText: "15", ...over });
const productRecord = (o: Partial<LiveRecord<"products">>): LiveRecord<"products"> => ({
  _id: "p", cat_id: "c1", type: 2, description: "", name: "Ürün", priceKurus: 100, status: 1, tax_value: 10, barcode: 0, notes: "", ...o,
}) as LiveRecord<"products">;
const stockRecord = (o: Partial<LiveRecord<"stocks">>): LiveRecord<"stocks"> => ({
  _id: "s", name: "Un", description: "", unit: "Kg", portion: 1, quantity: 1, first_quantity: 1, total: 10, left_total: 10, first_total: 10, warning_value: 3,
  warning_limit: 3, category: "g1", sub_category: "", producer: "", product: "", warehouse: "", supplier: "", timestamp: 1, ...o,
}) as LiveRecord<"stocks">;

describe("menu page rules", () => {
  it.each([
    { name: "barcode 12.9 is stored as 12 and an empty VAT as 0", over: { barcode: "12.9", tax_value: "" }, out: { barcode: 12, tax_value: 0, priceKurus: 1500 } },
    { name: "a price with a comma reads as kuruş", over: { priceText: "12,5" }, out: { priceKurus: 1250 } },
    { name: "a negative or unreadable barcode is 0", over: { barcode: "-3" }, out: { barcode: 0 } },
    { name: "blank extras and variants are dropped; an empty sub-category is none", over: { extras: [{ extra_name: " ", extra_price_kurus: 100 }, { extra_name: "Kaşar", extra_price_kurus: 0 }], specifies: [{ spec_name: "", spec_price_kurus: 5 }] }, out: { extras: [{ extra_name: "Kaşar", extra_price_kurus: 0 }], specifies: [] } },
  ])("$name", ({ over, out }) => {
    const p = normaliseProduct(form(over));
    expect(p).toMatchObject(out);
    expect(p).not.toHaveProperty("subcat_id");
  });

  it.each([
    { priceText: "", name: "Çay", out: { name: null, price: "Tutar giriniz." } },
    { priceText: "0", name: "Çay", out: { name: null, price: "Fiyat 0'dan büyük olmalıdır." } },
    { priceText: "12.505", name: "Çay", out: { name: null, price: "Geçersiz tutar (örn. 12.50)." } },
    { priceText: "12.50", name: "  ", out: { name: "Ürün adı zorunludur.", price: null } },
  ])("price $priceText and name '$name' give their errors, and nothing is sent", ({ priceText, name, out }) => {
    expect(productErrors(form({ priceText, name }))).toEqual(out);
    expect(normaliseProduct(form({ priceText, name }))).toBeNull();
  });

  it.each([
    { name: "Kaşar", price: "", out: { name: "Kaşar", kurus: 0 } },
    { name: "Kaşar", price: "7,5", out: { name: "Kaşar", kurus: 750 } },
    { name: "Kaşar", price: "yedi", out: { error: "Geçersiz tutar (örn. 12.50)." } },
    { name: " ", price: "5", out: null },
  ])("an extra '$name' at '$price'", ({ name, price, out }) => {
    expect(extraEntry(name, price)).toEqual(out);
  });

  it("printer choices: the default names the first printer, a deleted printer stays shown as not configured", () => {
    expect(printerChoices("Eski", ["Mutfak", "Bar"]).map((c) => c.label)).toEqual(["Varsayılan (Mutfak)", "Mutfak", "Bar", "Eski (kayıtlı değil — ilk yazıcıya basılır)"]);
    expect(printerChoices("", []).map((c) => c.label)).toEqual(["Varsayılan (ilk yazıcı)"]);
  });

  it.each([
    ["123", { barcode: 4001234 }, true],
    ["tost", { name: "Kaşarlı TOST" }, true],
    ["İÇ", { name: "içecek" }, true],
    ["0", { barcode: 0 }, false],
  ] as const)("search %j over %j finds it: %s", (q, over, found) => {
    expect(productMatches(q, productRecord(over))).toBe(found);
  });

  it("changing the category clears a sub-category of another category", () => {
    const subs = [{ _id: "s1", cat_id: "c1" }, { _id: "s2", cat_id: "c2" }] as LiveRecord<"sub_cats">[];
    expect(subCategoryFor("c2", "s1", subs)).toBe("");
    expect(subCategoryFor("c1", "s1", subs)).toBe("s1");
  });
});

describe("seating, stock and recipe page rules", () => {
  it.each([
    [4, true], [1, true], [20, true], [21, false], [0, false], ["", false], [2.5, false],
  ] as const)("capacity %j can be sent: %s", (capacity, ok) => {
    expect(tableSendable({ name: "Masa", floor_id: "f1", capacity, description: "" })).toBe(ok);
  });

  it("a new table opened while the filter shows an area starts there; a new card starts in the filter's group with 10 Kg and threshold 3", () => {
    expect(newTableForm({ filterFloor: "f2", floors: [{ _id: "f1" }, { _id: "f2" }] })).toMatchObject({ floor_id: "f2", capacity: 4 });
    expect(newTableForm({ filterFloor: "", floors: [{ _id: "f1" }] }).floor_id).toBe("f1");
    expect(newStockCardForm({ filterGroup: "g2", groups: [{ _id: "g1" }, { _id: "g2" }] })).toEqual({ name: "", category: "g2", unit: "Kg", total: 10, warning_limit: 3 });
  });

  it.each([
    { left: 1.5, total: 10, tone: "red" }, { left: 3, total: 10, tone: "yellow" }, { left: 4, total: 10, tone: "yellow" },
    { left: 4.1, total: 10, tone: "green" }, { left: 12, total: 10, tone: "green" }, { left: 5, total: 0, tone: "red" },
  ])("a card at $left of $total has a $tone bar", ({ left, total, tone }) => {
    expect(stockFill({ left_total: left, total }).tone).toBe(tone);
  });

  it.each([
    { total: -1, limit: 3 }, { total: 5, limit: "" }, { total: "x", limit: 3 },
  ])("amount $total with threshold $limit is refused with the negative text", ({ total, limit }) => {
    expect(stockCardInput({ name: "Un", category: "g1", unit: "Kg", total, warning_limit: limit })).toEqual({ error: "Mevcut miktar ve kritik eşik negatif olamaz." });
  });

  it("numbers show two decimals, three under 0.005; a Gr line is offered only Gr cards", () => {
    expect([stockNumber(2.345), stockNumber(0.004), stockNumber(0), stockNumber(10)]).toEqual(["2.35", "0.004", "0", "10"]);
    const line = { unit: "Gr" } as UnmatchedLine;
    expect(cardsForLine(line, [stockRecord({ _id: "a", unit: "Gr" }), stockRecord({ _id: "b", unit: "Kg" })]).map((c) => c._id)).toEqual(["a"]);
  });

  it("recipe rows with amount 0 or without a card are dropped; deleted products and cards have their texts", () => {
    expect(recipeInput({ product_id: "p1", rows: [{ stock_id: "s1", amount: "0" }, { stock_id: "", amount: "2" }, { stock_id: "s2", amount: "0,25" }, { stock_id: "s3", amount: "" }] })).toEqual({
      product_id: "p1", recipe: [{ stock_id: "s2", amount: 0.25 }],
    });
    expect(productNameOf("gone", [])).toBe("(silinmiş ürün)");
    expect(ingredientText({ stock_id: "gone", amount: 2 }, [])).toBe("2 (silinmiş malzeme)");
    expect(ingredientText({ stock_id: "s", amount: 0.2 }, [stockRecord({})])).toBe("0.2 Kg Un");
  });
});

describe("staff and customer page rules", () => {
  it("a new group has Satış, Masa Taşıma, Ürün Taşıma and Sipariş Onay ticked and nothing else", () => {
    const g = newGroupForm();
    expect(Object.entries({ ...g.access, ...g.perms }).filter(([, v]) => v).map(([k]) => k)).toEqual(["store", "moveTable", "moveProduct", "acceptOrder"]);
  });

  it("a group's form carries rights it does not show", () => {
    const f = groupFormOf({ _id: "g", name: "Kasa", status: 1, auth: { components: { store: true, settings: false }, refund: true, payment: false } });
    expect(f.perms).toEqual({ refund: true, payment: false });
    expect(f.access).toEqual({ store: true, settings: false });
  });

  it.each([
    [" 1234 ", null], ["12345", "PIN tam olarak 4 haneli rakam olmalıdır."], ["123456", "PIN tam olarak 4 haneli rakam olmalıdır."], ["12a4", "PIN tam olarak 4 haneli rakam olmalıdır."], ["123", "PIN tam olarak 4 haneli rakam olmalıdır."],
  ] as const)("PIN %j: %s", (pin, error) => {
    expect(pinError(pin)).toBe(error);
  });

  it("the PIN list shows four stars and the last two digits only", () => {
    expect(maskedPin("2468")).toBe("****68");
    expect(maskedPin("246813")).toBe("****13");
  });

  it.each([
    ["123 45", true], ["5321", true], ["0532", false], ["kaya", true], ["kadık", true], ["4599", false],
  ] as const)("customer search %j finds 5321234567 / Ayşe Kaya, Kadıköy: %s", (q, found) => {
    const c = { _id: "c", name: "Ayşe", surname: "Kaya", phone_number: 5321234567, address: "Kadıköy", picture: "", type: 0, timestamp: 1 } as LiveRecord<"customers">;
    expect(customerMatches(q, c)).toBe(found);
  });

  it.each([
    [30_000, "Az önce"], [5 * 60_000, "5 dk önce"], [90 * 60_000, "1 saat önce"], [49 * 3_600_000, "2 gün önce"],
  ] as const)("a customer added %d ms ago reads %s", (ago, text) => {
    expect(ageText(1_000_000_000 - ago, 1_000_000_000)).toBe(text);
  });
});

describe("settings controllers", () => {
  const notices = () => {
    const seen: string[] = [];
    return { seen, notify: (t: string) => void seen.push(t), describe: (e: unknown, c: string) => `${c}: ${e instanceof Error ? e.message : String(e)}` };
  };

  it("the product switch without the availability service only says so; a refusal reaches the note with its context", async () => {
    const n = notices();
    const menu = new MenuSettingsUi({
      ...n,
      categories: new Observable([]), subCategories: new Observable([]), products: new Observable([]),
      categoryService: { add: async () => null, update: async () => null, remove: async () => { throw new Error("Bu kategoride 2 ürün var — önce ürünleri taşıyın veya silin."); }, addSubCategory: async () => null, updateSubCategory: async () => null, removeSubCategory: async () => undefined },
      productService: { add: async () => null, update: async () => null, remove: async () => undefined },
      printers: async () => { throw new Error("yok"); },
      availability: () => null,
    });
    expect(await menu.setProductAvailable(productRecord({}), false)).toBe(false);
    expect(await menu.removeCategory("c")).toBe(false);
    await menu.refreshPrinters();
    expect(menu.printerNames.get()).toEqual([]);
    expect(n.seen).toEqual([MENU_TEXTS.noAvailability, "Kategori silinemedi: Bu kategoride 2 ürün var — önce ürünleri taşıyın veya silin."]);
  });

  it("the areas and tables page never lists the virtual area and tables", () => {
    const n = notices();
    const floors = new Observable([{ _id: "f1", name: "Salon" }, { _id: "f0", name: "Sanal" }] as LiveRecord<"floors">[]);
    const tables = new Observable([{ _id: "t1", name: "Masa 1" }, { _id: "t2", name: "Hızlı Satış" }, { _id: "t3", name: "Paket Servis" }] as LiveRecord<"tables">[]);
    const ui = new FloorsAndTablesUi({ ...n, floors, tables, floorService: { add: async () => null, update: async () => null, remove: async () => undefined }, tableService: { add: async () => null, update: async () => null, remove: async () => undefined } });
    expect(ui.floors.get().map((f) => f.name)).toEqual(["Salon"]);
    expect(ui.tables.get().map((t) => t.name)).toEqual(["Masa 1"]);
    tables.set([...tables.get(), { _id: "t4", name: "Masa 2" } as LiveRecord<"tables">]);
    expect(ui.tables.get().map((t) => t.name)).toEqual(["Masa 1", "Masa 2"]);
  });

  it("mapping a receipt notes the service's message and reads the lines again", async () => {
    const n = notices();
    let reads = 0;
    const stock = new StockSettingsUi({
      ...n, categories: new Observable([]), items: new Observable([]),
      groupService: { add: async () => null, update: async () => null, remove: async () => undefined },
      cardService: { add: async () => null, update: async () => null, remove: async () => undefined },
      receipts: {
        status: async () => ({ applicable: [], unmatched: reads++ === 0 ? [{ eventId: "e", lineIndex: 0 } as UnmatchedLine] : [], reversals: [], invalidEvents: 0 }),
        mapLine: async () => ({ ok: false, message: "Birim farklı (kart: Lt, giriş: Kg); aynı birimli kartı seçin." }),
        createCard: async () => ({ ok: true, message: "" }),
      },
      warn: () => undefined,
    });
    await stock.refreshReceipts();
    expect(stock.unmatchedReceipts.get()).toHaveLength(1);
    expect(await stock.mapReceipt(stock.unmatchedReceipts.get()[0]!, "s1")).toBe(false);
    expect(n.seen).toEqual(["Birim farklı (kart: Lt, giriş: Kg); aynı birimli kartı seçin."]);
    expect(stock.unmatchedReceipts.get()).toHaveLength(0);
  });

  it("general settings keep only the newest load and merge a save into the shown values", async () => {
    const n = notices();
    const releases: (() => void)[] = [];
    let loads = 0;
    const store: SettingsStore = {
      value: (key) => {
        const load = key === "AppSettings" ? ++loads : loads;
        return new Promise((r) => releases.push(() => r((key === "AppSettings" ? { timeout: load } : null) as never)));
      },
      change: async () => undefined,
    };
    const ui = new GeneralSettingsUi({ ...n, service: new GeneralSettings(store) });
    const first = ui.refresh();
    const second = ui.refresh();
    for (const r of releases.splice(4)) r();
    await second;
    for (const r of releases.splice(0)) r();
    await first;
    expect(ui.values.get()?.app.timeout).toBe(2);
    await ui.saveAppSettings({ keyboard: "1" });
    expect(ui.values.get()?.app).toMatchObject({ timeout: 2, keyboard: "1" });
    expect(n.seen).toEqual(["Uygulama seçenekleri kaydedildi."]);
  });

  it.each([
    { name: "no slug", info: {}, printer: true, opened: false, notes: [QR_TEXTS.noSlug] },
    { name: "no printer", info: { slug: "s", tableQrSigs: { t1: "x" } }, printer: false, opened: true, notes: [QR_TEXTS.noPrinter] },
    { name: "printed", info: { slug: "s", tableQrSigs: { t1: "x" } }, printer: true, opened: true, notes: ["sent"] },
  ])("the QR card: $name", async ({ info, printer, opened, notes }) => {
    const n = notices();
    const printed: string[] = [];
    const qr = new QrPrintUi({
      ...n, restaurantInfo: async () => info, menuBase: "https://menu.example", portal: "https://hesap.example", ownerName: () => null,
      qrImage: async (url) => `qr:${url}`,
      printCard: async (heading, url, owner) => (printer ? (printed.push(`${heading}|${url}|${owner}`), "sent") : null),
    });
    expect(await qr.open({ _id: "t1", name: "Bahçe 1" })).toBe(opened);
    expect(qr.image.get()).toBe(opened ? "qr:https://menu.example/s/table/t1?s=x" : null);
    if (opened) await qr.print();
    expect(n.seen).toEqual(notes);
    if (printer && opened) expect(printed).toEqual(["Bahçe 1|https://menu.example/s/table/t1?s=x|Aktif Kullanici"]);
  });

  it("a customer added for order entry comes back with its stored number; a failure gives null", async () => {
    const n = notices();
    let fail = false;
    const ui = new CustomersUi({
      ...n, customers: new Observable([]),
      service: { add: async () => { if (fail) throw new Error("Müşteri eklenemedi."); return { _id: "cu1", phone_number: 5321234567 } as never; }, update: async () => null, remove: async () => undefined },
    });
    expect(await ui.addAndReturn({ name: "Ayşe", surname: "Kaya", phone_number: "0532 123 45 67", address: "" })).toEqual({ _id: "cu1", name: "Ayşe", surname: "Kaya", phone_number: 5321234567, address: "" });
    fail = true;
    expect(await ui.addAndReturn({ name: "Can", surname: "Ak", phone_number: "1", address: "" })).toBeNull();
    expect(n.seen).toEqual(["Müşteri eklendi: Ayşe Kaya.", "Müşteri eklenemedi: Müşteri eklenemedi."]);
  });
});
