import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import {
  DOCUMENT_LAYOUTS,
  PRINT_TEXTS,
  PrintService,
  bytesOf,
  clean,
  encodeRaster,
  fold,
  hostAllowed,
  allowedPrintHosts,
  nativeAllowlistEntries,
  notAllowedText,
  orderPartialText,
  printableCheck,
  quantity,
  rasterImage,
  rasterWidth,
  twoColumn,
  type OrderLine,
  type PrintLine,
  type SavedPrinter,
} from "..";
import type { CheckProjection } from "../../../domain/check/projection-types";
import type { DocumentOf } from "../../../domain/documents/registry";
import { manualRuntime } from "../../../testing/memory-gateway";

const golden = (name: string) => readFileSync(new URL(`../../../../../tests/golden/print/${name}`, import.meta.url));
// 17/12/2026 18:05 in Istanbul.
const AT = new Date(Date.UTC(2026, 11, 17, 15, 5));
const LONG_NAME = "Izgara Levrek ve Mevsim Salata";
const line = (name: string, extras: string[] = [], note = ""): PrintLine => ({
  name, note, priceKurus: 100, extras: extras.map((e) => ({ name: e, priceKurus: 0 })),
});

describe("printed layouts equal the goldens", () => {
  it.each([
    ["slip-new.bin", { table: "Bahçe 3", staff: "Ayşe", lines: [
      line("Şiş Köfte Çorbası", ["Acılı", "Ekstra peynir"], "Soğansız"), line("Ayran"),
      line("Şiş Köfte Çorbası", ["Ekstra peynir", "Acılı"], "Soğansız"), line(LONG_NAME),
      { ...line("İptal edilen"), status: 3 },
    ] }],
    ["slip-added.bin", { table: "Masa 12", staff: "POS", note: "EK SIPARIS", lines: [line("Çay", [], "Açık"), line("Çay", [], "Açık"), line("Çay", [], "Açık")] }],
  ])("order ticket %s", (file, input) => {
    expect(Buffer.from(bytesOf(DOCUMENT_LAYOUTS.orderTicket({ ...input, at: AT })))).toEqual(golden(file));
  });

  it.each([
    ["slip-pos-A1-mutfak.bin", [{ lineId: "l1", name: "Adana Kebap", quantity: 3, extras: ["Acı", "Soğansız"] }, { lineId: "l2", name: "Mercimek Çorbası", quantity: 1, note: "limonlu" }]],
    ["slip-pos-A1-bar.bin", [{ lineId: "l3", name: "Ayran", quantity: 2 }, { lineId: "l4", name: "Türk Kahvesi", quantity: 1, note: "orta şekerli" }]],
  ])("kitchen ticket %s", (file, items) => {
    const ticket: DocumentOf<"kitchen_tickets"> = {
      _id: "kitchen-ticket:a1", _rev: "1-a", schemaVersion: 1, createdAt: AT.toISOString(), updatedAt: AT.toISOString(),
      deviceId: "d", tenantId: "t", type: "kitchen_ticket", db_name: "kitchen_tickets", checkId: "c1", tableName: "Masa 12",
      source: "POS", owner: "Ayşe", note: "EK SIPARIS", items, placedAt: AT.toISOString(),
    };
    expect(Buffer.from(bytesOf(DOCUMENT_LAYOUTS.kitchenTicket({ ticket, at: AT })))).toEqual(golden(file));
  });

  it.each([
    ["front-receipt-plain.bin", () => DOCUMENT_LAYOUTS.receipt({ table: "Teras 1", at: AT, check: {
      products: [], owner: "Ayşe", total_price_kurus: 7600, lines: [
        { name: "Künefe", note: "", priceKurus: 15000, count: 0.5, totalKurus: 7500, extras: [] },
        { name: LONG_NAME, note: "", priceKurus: 33, count: 3, totalKurus: 100, extras: [] },
      ] } })],
    ["front-receipt-discount.bin", () => DOCUMENT_LAYOUTS.receipt({ table: "Masa 5", at: AT, check: {
      products: [{ name: "Adana Kebap", priceKurus: 25000 }, { name: "Adana Kebap", priceKurus: 25000 }],
      owner: "Mehmet", total_price_kurus: 50000, discountPercent: 10 } })],
    ["test-page.bin", () => DOCUMENT_LAYOUTS.testPage({ printer: "Mutfak", at: AT })],
    ["cancel-slip.bin", () => DOCUMENT_LAYOUTS.cancellationSlip({ table: "Bahçe 3", product: "Çiğ köfte", reason: "Müşteri vazgeçti", staff: "Ayşe", at: AT })],
    ["partial-slip.bin", () => DOCUMENT_LAYOUTS.partialPaymentSlip({ table: "Masa 12", at: AT, payment: { method: "cash", amountKurus: 5000 }, remainingKurus: 13000, check: { products: [], owner: "Ayşe", total_price_kurus: 18000 } })],
    ["z-report.bin", () => DOCUMENT_LAYOUTS.zReport({ at: AT, doc: {
      _id: "e1", _rev: "1-a", schemaVersion: 1, createdAt: AT.toISOString(), updatedAt: AT.toISOString(), deviceId: "d", tenantId: "t",
      type: "endday", timestamp: 1, owner: "Ayşe", total_income_kurus: 268050, cash_total_kurus: 125000, card_total_kurus: 98050,
      coupon_total_kurus: 0, free_total_kurus: 1500, marketplace_total_kurus: 45000, canceled_total_kurus: 1200, discount_total_kurus: 2500,
      check_count: 42, incomes_kurus: 5000, outcomes_kurus: 12000, customers: { male: 0, female: 0 }, data_file: "", is_synchronized: false,
      vat_breakdown: [{ rate: 10, grossKurus: 268050, discountKurus: 0, netKurus: 243682, vatKurus: 24368 }],
      tips: { cashKurus: 1000, cardKurus: 500, onlineKurus: 0, entries: [] },
    } })],
  ])("%s", (file, render) => {
    expect(Buffer.from(bytesOf(render()))).toEqual(golden(file));
  });
});

describe("printed text", () => {
  it.each([
    ["Çiğ köfte", "Cig kofte"],
    ["İSTANBUL ılık", "ISTANBUL ilik"],
    [undefined, ""],
  ])("fold %s", (from, to) => expect(fold(from)).toBe(to));

  it("turns control characters of a value into blanks, so a name cannot command the printer", () => {
    expect(clean("Ali\x1b\x70\x00Veli\x7f")).toBe("Ali p Veli ");
    const text = DOCUMENT_LAYOUTS.orderTicket({ table: "M\x1d1", lines: [line("Kola\x1bi")], staff: "A", at: AT });
    expect([...text.slice(0, -5)].filter((c) => c < " " && c !== "\n")).toEqual([]);
  });

  it("keeps one blank between columns that fill the line, and halves the line for double width", () => {
    expect(twoColumn("a".repeat(30), "b".repeat(20))).toBe(`${"a".repeat(30)} ${"b".repeat(20)}`);
    expect(twoColumn("Toplam:", "10,00 TL", 2)).toHaveLength(24);
    // A character outside the basic plane is one column, though two UTF-16 units.
    expect([...twoColumn("Pizza 🍕", "1")]).toHaveLength(48);
    expect(DOCUMENT_LAYOUTS.receipt({ table: "T", at: AT, check: { products: [{ name: `${"🍕".repeat(30)}`, priceKurus: 100 }], owner: "", total_price_kurus: 100 } })).toContain(`1 x ${"🍕".repeat(24)} `);
  });

  it.each([[2, "2"], [0.5, "0.5"], [1.0000004, "1"], [2.1234567, "2.123457"]])("quantity %s", (q, t) => expect(quantity(q)).toBe(t));
});

const projection = (lines: Partial<CheckProjection["lines"][number]>[], subtotalKurus: number): CheckProjection => ({
  checkId: "c1", tableId: "t1", checkNo: "1", ownerId: "Ayşe", customerName: null, customerId: null, channel: null,
  marketplaceOrderId: null, businessDayId: "bd", status: "open", payments: [], paymentTotalKurus: 0, remainingKurus: subtotalKurus,
  giftTotalKurus: 0, discountTotalKurus: 0, lastEventAt: AT.toISOString(), appliedEventIds: [], anomalyCodes: [], subtotalKurus,
  lines: lines.map((l, i) => ({
    lineId: `l${i}`, productId: `p${i}`, productNameSnapshot: "Çay", unitPriceKurus: 33, quantity: 1, taxRate: 10,
    voidedQuantity: 0, giftedQuantity: 0, activeQuantity: 1, extras: [], sourceEventId: `e${i}`, ...l,
  })),
});

describe("printable check", () => {
  it("reconciles printed totals to the subtotal: 33 × 3 with subtotal 100 prints 100", () => {
    const p = printableCheck(projection([{ quantity: 3 }], 100), 0);
    expect(p.lines).toMatchObject([{ count: 3, totalKurus: 100 }]);
    expect(p.products).toHaveLength(3);
  });

  it("takes a kuruş back from the groups that can give, and gives one unit line per started unit", () => {
    const p = printableCheck(projection([{ quantity: 2.5, voidedQuantity: 0.5, unitPriceKurus: 101, productNameSnapshot: "A" }, { quantity: 0.5, unitPriceKurus: 15000, productNameSnapshot: "B" }, { quantity: 1, giftedQuantity: 1 }], 7700), 0);
    expect(p.products.map((x) => x.name)).toEqual(["A", "A", "B"]);
    expect(p.lines!.map((l) => [l.name, l.count, l.totalKurus])).toEqual([["A", 2, 201], ["B", 0.5, 7499]]);
    expect(DOCUMENT_LAYOUTS.receipt({ table: "T", check: p, at: AT })).toContain("0.5 x B");
  });

  it("stops taking kuruş back when no group can give (a subtotal below every line)", () => {
    const p = printableCheck(projection([{ quantity: 3, unitPriceKurus: 40_000 }, { quantity: 1, unitPriceKurus: 25 }], -5), 0);
    expect(p.lines!.map((l) => l.totalKurus)).toEqual([0, 0]);
  });
});

describe("raster", () => {
  it.each([[250, 248], [undefined, 256], [3, 8], [12, 16]])("width %s is requested as %s", (w, want) => expect(rasterWidth(w)).toBe(want));

  it("packs dark opaque pixels most significant bit first", () => {
    const px = (r: number, a: number) => [r, r, r, a];
    // 8 × 1: black, white, translucent black, luminance 179 (black), 180 (white), black ×3
    const data = Uint8Array.from([px(0, 255), px(255, 255), px(0, 50), px(179, 255), px(180, 255), px(0, 51), px(0, 255), px(0, 255)].flat());
    const bytes = encodeRaster({ width: 8, height: 1, data });
    expect([...bytes]).toEqual([27, 97, 1, 29, 118, 48, 0, 1, 0, 1, 0, 0b10010111, 27, 97, 0, 10]);
    expect(() => encodeRaster({ width: 12, height: 1, data: new Uint8Array(48) })).toThrow("positive multiple of 8");
  });

  it("reads a bare Base64 text as PNG data and gives nothing when the image cannot be made", async () => {
    const seen: string[] = [];
    const bytes = await rasterImage(" iVBOR w0K ", async (a, w) => (seen.push(`${a}@${w}`), { width: w, height: 1, data: new Uint8Array(w * 4) }), 250);
    expect(seen).toEqual(["data:image/png;base64,iVBORw0K@248"]);
    expect(bytes).not.toBeNull();
    expect(await rasterImage("x", async () => null)).toBeNull();
    expect(await rasterImage("x", async () => ({ width: 8, height: 2, data: new Uint8Array(8) }))).toBeNull();
  });
});

const printer = (name: string, device_port: string): SavedPrinter => ({ name, type: "LAN", note: "", device_port, mission: "" });

describe("printer addresses", () => {
  it.each([
    ["192.168.1.50:9100", ["192.168.1.50"]],
    ["192.168.1.50:9101", ["192.168.1.50:9101"]],
    ["192.168.001.050", ["192.168.1.50"]],
    ["192.168.1.50:0", ["192.168.1.50"]],
    ["8.8.8.8", []],
    ["172.32.0.1", []],
    ["", []],
  ])("%s gives the native entries %j", (device_port, entries) => {
    expect(nativeAllowlistEntries([printer("P", device_port)])).toEqual(entries);
  });

  it.each([
    ["8.8.8.8", [], false],
    ["127.9.9.9", [], true],
    ["::1", [], true],
    ["192.168.1.50", ["192.168.001.050"], true],
    ["10.1.2.3", ["10.0.0.0/8"], true],
    ["11.1.2.3", ["10.0.0.0/8"], false],
    ["10.1.2.3", ["10.0.0.0/33"], false],
    ["", ["10.0.0.0/0"], false],
  ])("host %s with %j allowed: %s", (host, allowed, want) => expect(hostAllowed(host, allowed)).toBe(want));
});

function service(saved: SavedPrinter[], opts: { refuse?: string; autoPrint?: boolean } = {}) {
  const rt = manualRuntime(AT.getTime());
  const sent: { ip: string; port: number; bytes: number[]; at: number }[] = [];
  const records = new Map<string, { status: string; lastError?: string }>();
  const pending = {
    record: async (_k: "print", key: string) => void records.set(key, { status: "pending" }) as never,
    resolve: async (_k: "print", key: string) => void records.set(key, { status: "resolved" }) as never,
    fail: async (_k: "print", key: string, error: string) => void records.set(key, { status: "failed", lastError: error }) as never,
    listPending: async () => [...records].filter(([, r]) => r.status === "pending").map(([idempotencyKey]) => ({ idempotencyKey })) as never,
  };
  let n = 0;
  const s = new PrintService({
    printers: {
      send: async (ip, port, bytes) => {
        if (ip === opts.refuse) throw new Error("printer_connection_lost");
        sent.push({ ip, port, bytes: [...bytes], at: rt.clock.nowMs() });
      },
    },
    settings: { listSaved: async () => saved, getAutomation: async () => ({ autoPrintOrders: false, autoPrintPayments: opts.autoPrint ?? false }) },
    pending,
    uuid: () => `k${++n}`,
    clock: rt.clock,
    sleep: (ms) => new Promise((r) => rt.scheduler.after(r, ms)),
    rasterize: null,
    qrImage: async () => null,
    describe: (e, context) => (context ? `${context}: ` : "") + (e as Error).message,
    warn: () => undefined,
  });
  return { s, sent, records, rt };
}

describe("print service", () => {
  const kitchen = printer("Mutfak", "192.168.1.50");
  const bar = printer("Bar", "192.168.1.51:9101");
  const order = (cat_id: string, name: string): OrderLine => ({ cat_id, name, priceKurus: 100 });
  const cats = [{ _id: "yemek", printer: "Mutfak" }, { _id: "icecek", printer: "Bar" }, { _id: "eski", printer: "Silinmiş" }];

  it("splits an order by category printer; a refused Bar reports 1 of 2", async () => {
    const ok = service([kitchen, bar]);
    expect(await ok.s.printOrder("Masa 1", [order("yemek", "Kebap"), order("icecek", "Ayran"), order("eski", "Künefe")], "Ali", cats)).toBe("Sipariş fişi 2 yazıcıya gönderildi.");
    expect(ok.sent.map((x) => [x.ip, x.port])).toEqual([["192.168.1.50", 9100], ["192.168.1.51", 9101]]);
    expect(Buffer.from(ok.sent[0]!.bytes).toString()).toContain("1x Kunefe");
    const refused = service([kitchen, bar], { refuse: "192.168.1.51" });
    expect(await refused.s.printOrder("Masa 1", [order("yemek", "Kebap"), order("icecek", "Ayran")], "Ali", cats)).toBe(orderPartialText(1, 2));
    expect([...refused.records.values()].map((r) => r.status).sort()).toEqual(["failed", "resolved"]);
    expect(refused.s.health.get()).toMatchObject({ state: "error", message: "printer_connection_lost" });
  });

  describe("printers chosen by their mission, whatever order they were saved in", () => {
    const mutfak = { ...printer("Mutfak", "192.168.1.50"), mission: "Sipariş" };
    const adisyon = { ...printer("Adisyon", "192.168.1.60"), mission: "Adisyon" };
    const plain = printer("Yazıcı", "192.168.1.70");
    const ticket = { printer: undefined } as unknown as Parameters<PrintService["printKitchenTicket"]>[0];
    const p = projection([{ quantity: 1 }], 33);
    const jobs: [string, (s: PrintService) => Promise<unknown>][] = [
      ["the payment receipt", (s) => s.autoPrintPayment("Masa 1", p)],
      ["the partial payment slip", (s) => s.autoPrintPartialPayment("Masa 1", p, { method: "cash", amountKurus: 100 }, 0)],
      ["the Z report", (s) => s.printEndDay({ businessDayId: "bd-1", timestamp: AT.getTime() } as never)],
      ["the plain report", (s) => s.printPlainReport("Döküm", [])],
    ];
    it.each(jobs)("%s goes to the first bill printer, else the first saved", async (_, job) => {
      for (const [saved, ip] of [[[mutfak, adisyon], "192.168.1.60"], [[adisyon, mutfak], "192.168.1.60"], [[mutfak, plain], "192.168.1.50"]] as const) {
        const { s, sent } = service([...saved], { autoPrint: true });
        await job(s);
        expect(sent.map((x) => x.ip)).toEqual([ip]);
      }
    });
    it("the drawer opens on the bill printer", async () => {
      const { s, sent, rt } = service([mutfak, adisyon]);
      const done = s.kickCashDrawer();
      await new Promise((r) => setTimeout(r, 0));
      rt.advance(300);
      await done;
      expect(sent.map((x) => x.ip)).toEqual(["192.168.1.60", "192.168.1.60"]);
    });
    it("kitchen lines without a category printer go to the first order printer, else the first saved", async () => {
      for (const [saved, ip] of [[[adisyon, mutfak], "192.168.1.50"], [[mutfak, adisyon], "192.168.1.50"], [[adisyon, plain], "192.168.1.60"]] as const) {
        const ticketRun = service([...saved]);
        await ticketRun.s.printKitchenTicket({ ...ticket, _id: "kt-1", tableName: "Masa 1", items: [], owner: "Ali", placedAt: AT.toISOString() } as never);
        const orderRun = service([...saved]);
        await orderRun.s.printOrder("Masa 1", [order("varsayilan", "Kebap")], "Ali", []);
        expect([ticketRun.sent.map((x) => x.ip), orderRun.sent.map((x) => x.ip)]).toEqual([[ip], [ip]]);
      }
    });
  });

  it("refuses a printer address outside the allow-list and sends nothing", async () => {
    const { s, sent } = service([printer("Dış", "8.8.8.8")]);
    await expect(s.printTest(printer("Dış", "8.8.8.8"))).rejects.toThrow(notAllowedText("8.8.8.8"));
    expect(sent).toEqual([]);
    expect(allowedPrintHosts([printer("Dış", "8.8.8.8")])).toEqual([]);
  });

  it("kicks the drawer twice, 300 ms apart", async () => {
    const { s, sent, rt } = service([kitchen]);
    const done = s.kickCashDrawer();
    await new Promise((r) => setTimeout(r, 0));
    rt.advance(300);
    expect(await done).toBe(PRINT_TEXTS.drawerSent);
    expect(sent.map((x) => [x.bytes, x.at - AT.getTime()])).toEqual([[[27, 112, 0, 25, 250], 0], [[27, 112, 0, 25, 250], 300]]);
  });

  it("auto-prints only when switched on, and turns a failure into the text", async () => {
    const p = projection([{ quantity: 1 }], 33);
    expect(await service([kitchen]).s.autoPrintPayment("Masa 1", p)).toBe("");
    expect(await service([kitchen], { autoPrint: true }).s.autoPrintPayment("Masa 1", p)).toBe(PRINT_TEXTS.paymentPrinted);
    expect(await service([kitchen], { autoPrint: true, refuse: "192.168.1.50" }).s.autoPrintPayment("Masa 1", p)).toBe(" Ödeme fişi yazdırılamadı: printer_connection_lost");
    expect(await service([], { autoPrint: true }).s.autoPrintPayment("Masa 1", p)).toBe("");
  });

  it("fails every print still pending at start with the unknown-outcome code", async () => {
    const { s, records } = service([kitchen]);
    records.set("left-over", { status: "pending" });
    expect(await s.reconcilePendingPrints()).toBe(1);
    expect(records.get("left-over")).toEqual({ status: "failed", lastError: PRINT_TEXTS.interrupted });
  });

  it("prints a QR card as text when the image cannot be rasterized", async () => {
    const { s, sent } = service([kitchen]);
    expect(await s.printQRCode(kitchen, "Masa 1", "https://menu.example/x", "Ali")).toBe(PRINT_TEXTS.qrTextOnly);
    expect(Buffer.from(sent[0]!.bytes).toString()).toContain("QR: https://menu.example/x");
  });
});
