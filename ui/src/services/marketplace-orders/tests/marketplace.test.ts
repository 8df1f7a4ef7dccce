import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { describe, expect, it, vi } from "vitest";
import type { MarketplaceOrder } from "../../../domain/marketplace/order-fold";
import { MarketplaceFlow } from "../marketplace-flow";
import { marketplaceCheckIds, marketplaceLines, marketplaceOperationId } from "../marketplace-ids";
import { MarketplaceOrders, type MarketplaceOrdersDeps } from "../marketplace-orders";
import { MarketplaceAvailability } from "../marketplace-availability";

const digest = { sha256Hex: (t: string) => createHash("sha256").update(t, "utf8").digest("hex") };
const golden = JSON.parse(readFileSync(new URL("../../../../../tests/golden/operation_ids.json", import.meta.url), "utf8")) as { prefix: string; parts: string[]; operationId: string }[];
const order = (over: Partial<MarketplaceOrder> = {}) =>
  ({ aggregateId: "abc", platform: "getir", platformOrderId: "G-1", displayNo: "1042", status: "received", customerNote: null, defaultPrepMinutes: null, autoAccept: false,
    items: [{ productId: "p-ayran", quantity: 2.6, unitPriceKurus: 1500, options: [] }], ...over }) as unknown as MarketplaceOrder;

describe("marketplace ids", () => {
  it("check and attempt of the shared golden's check parts, and operation ids cut to 40", () => {
    for (const g of golden.filter((x) => x.prefix === "mp" && x.parts[1] === "check")) {
      expect(marketplaceCheckIds(g.parts[0]!, digest)).toEqual({ checkId: `check-mp-${g.operationId.slice(2, 34)}`, attemptId: g.operationId.slice(0, 40) });
    }
    const accepted = golden.find((x) => x.prefix === "mp" && x.parts[1] === "accepted")!;
    expect(marketplaceOperationId(accepted.parts, digest)).toBe(accepted.operationId.slice(0, 40));
    expect(marketplaceCheckIds("abc", digest).checkId).toBe("check-mp-a7c805b198d5a3361485b9f34e7780f7");
  });

  it("one line per unit, rounded and at least one; an unmatched item keeps its platform id, VAT 10 and barcode 0", () => {
    const lines = marketplaceLines({
      platform: "getir",
      items: [
        { productId: "p-ayran", quantity: 2.6, unitPriceKurus: 1500, options: [{ name: "Büyük", priceKurus: 500 }], note: "soğuk" },
        { externalProductId: "x-9", externalName: "Lahmacun", quantity: 0, unitPriceKurus: 9000 },
      ],
      customerNote: "zili çalmayın",
      products: [{ _id: "p-ayran", name: "Ayran", cat_id: "cat-drink", tax_value: 8, barcode: 869 }],
      owner: "Ali",
      nowMs: 5,
    });
    expect(lines.map((l) => [l.id, l.name, l.priceKurus, l.tax_value, l.barcode, l.note])).toEqual([
      ...Array(3).fill(["p-ayran", "Ayran", 2000, 8, "869", "soğuk · zili çalmayın"]),
      ["marketplace:getir:x-9", "Lahmacun", 9000, 10, "0", "zili çalmayın"],
    ]);
    expect(lines[0]!.extras).toEqual([{ name: "Büyük", price: 500 }]);
  });
});

function service(o: { tables?: { _id: string; name: string }[]; confirm?: MarketplaceOrdersDeps["confirmOrder"]; stored?: { eventType: string; payload: Record<string, unknown> }[][] } = {}) {
  const appended: Record<string, unknown>[] = [];
  const stored = [...(o.stored ?? [])];
  const d: MarketplaceOrdersDeps = {
    confirmOrder: o.confirm ?? vi.fn(async () => ({ ok: true, message: "ok" })),
    appendEvent: async (e) => void appended.push(e),
    catalogue: async () => ({ tables: o.tables ?? [{ _id: "t-pkt", name: "Paket Servis" }], products: [{ _id: "p-ayran", name: "Ayran" }] }),
    checkEvents: async () => stored.shift() ?? [],
    digest,
    terminalId: () => "T-1",
    nowIso: () => "2026-12-19T12:00:00.000Z",
    nowMs: () => 1,
    warn: () => undefined,
  };
  return { m: new MarketplaceOrders(d), d, appended };
}

describe("marketplace orders", () => {
  it("accepts onto Paket Servis under the shared ids and records the acceptance", async () => {
    const { m, d, appended } = service();
    expect(await m.accept(order(), "Ali")).toEqual({ ok: true, message: "Pazaryeri siparişi 1042 kabul edildi (20 dk)." });
    const call = vi.mocked(d.confirmOrder).mock.calls[0]!;
    expect([call[0]._id, call[1].length, call[3], call[4]]).toEqual(["t-pkt", 3, marketplaceCheckIds("abc", digest).attemptId,
      { channel: "marketplace", marketplaceOrderId: "abc", checkId: "check-mp-a7c805b198d5a3361485b9f34e7780f7" }]);
    expect(appended[0]).toMatchObject({ eventType: "marketplace_order_accepted", source: "device", payload: { checkId: "check-mp-a7c805b198d5a3361485b9f34e7780f7", prepMinutes: 20 } });
    expect(String(appended[0]!.operationId)).toHaveLength(40);
  });

  it("refuses without the takeaway table, and a status it cannot act on", async () => {
    expect((await service({ tables: [] }).m.accept(order(), "Ali")).message).toBe("Paket Servis masası henüz hazır değil; birkaç saniye sonra tekrar deneyin.");
    expect((await service().m.advance(order({ status: "delivered" }), "Ali", "ready")).message).toBe("Sipariş 1042 bu aşamada ilerletilemez (delivered).");
    expect((await service().m.reject(order({ status: "preparing" }), "Ali", "x")).message).toBe("Sipariş 1042 artık reddedilemez (preparing).");
    expect((await service().m.advance(order({ status: "preparing" }), "Ali", "dispatched")).message).toBe("Sipariş 1042 kuryeye verildi.");
  });

  it("a failed check write is a success when the other register's check is there", async () => {
    const concurrent = [{ eventType: "ticket_opened", payload: { channel: "marketplace", marketplaceOrderId: "abc" } }, { eventType: "ticket_line_added", payload: {} }];
    const failing = async () => ({ ok: false, message: "çakışma" });
    const won = service({ confirm: failing, stored: [[], concurrent] });
    expect((await won.m.accept(order(), "Ali")).ok).toBe(true);
    const lost = service({ confirm: failing, stored: [[], []] });
    expect(await lost.m.accept(order(), "Ali")).toEqual({ ok: false, message: "çakışma" });
    expect(lost.appended).toEqual([]);
  });
});

describe("marketplace flow", () => {
  it("never alerts on the first list, alerts once for a later order, and auto-accepts only as an allowed primary", async () => {
    const accept = vi.fn(async () => ({ ok: true, message: "kabul" }));
    const flow = new MarketplaceFlow({ accept, warn: () => undefined });
    const alerts: number[] = [];
    const notes: string[] = [];
    flow.start({ notify: (t) => notes.push(t), alert: () => alerts.push(1) });
    flow.update({ orders: [order()], primary: true, autoAcceptInWebView: true });
    expect([alerts.length, notes]).toEqual([0, []]);
    const later = order({ aggregateId: "def", displayNo: "1043", autoAccept: true });
    flow.update({ orders: [order(), later], primary: false, autoAcceptInWebView: true });
    flow.update({ orders: [order(), later], primary: false, autoAcceptInWebView: true });
    expect([alerts.length, notes]).toEqual([1, ["Yeni pazaryeri siparişi: getir #1043"]]);
    expect(accept).not.toHaveBeenCalled();
    flow.update({ orders: [order({ aggregateId: "g1", autoAccept: true }), order({ aggregateId: "g2" })], primary: true, autoAcceptInWebView: true });
    await vi.waitFor(() => expect(accept).toHaveBeenCalledTimes(1));
    expect(accept.mock.calls[0]).toEqual([expect.objectContaining({ aggregateId: "g1" }), "system:auto-accept"]);
    expect(notes).toContain("2 yeni pazaryeri siparişi geldi");
  });

  it("runs one action per order at a time", async () => {
    const flow = new MarketplaceFlow({ accept: async () => ({ ok: true, message: "" }), warn: () => undefined });
    let release!: () => void;
    const slow = vi.fn(() => new Promise<{ ok: boolean; message: string }>((r) => (release = () => r({ ok: true, message: "bitti" }))));
    const first = flow.run(order(), slow, () => undefined);
    await flow.run(order(), slow, () => undefined);
    expect([slow.mock.calls.length, flow.isBusy("abc")]).toEqual([1, true]);
    release();
    await first;
    expect(flow.isBusy("abc")).toBe(false);
  });
});

describe("marketplace availability", () => {
  function availability(o: { probes?: { kind?: string; platform?: string }[]; save?: boolean; appendFails?: boolean } = {}) {
    const appended: Record<string, unknown>[] = [];
    const saved: [string, number][] = [];
    const a = new MarketplaceAvailability({
      presence: async () => o.probes ?? [{ kind: "probe", platform: "trendyol" }, { kind: "probe", platform: "getir" }, { kind: "probe", platform: "getir" }, { kind: "ack", platform: "yemeksepeti" }],
      setProductStatus: async (id, status) => (saved.push([id, status]), o.save ?? true),
      appendEvent: async (e) => {
        if (o.appendFails) throw new Error("yazılamadı");
        appended.push(e);
      },
      digest,
      terminalId: () => "T-1",
      nowIso: () => "2026-12-19T12:00:00.000Z",
    });
    return { a, appended, saved };
  }

  it("the store switch writes one event per probed platform, each under its own stable id", async () => {
    const h = availability();
    expect(await h.a.platforms()).toEqual(["getir", "trendyol"]);
    expect(await h.a.setStoreOpen(false, "Ali")).toEqual({ ok: true, message: "Pazaryerlerinde satış kapatıldı." });
    expect(h.appended.map((e) => [e.aggregateId, e.eventType, e.payload])).toEqual([
      ["availability:getir", "marketplace_availability_changed", { platform: "getir", scope: "store", open: false, reason: "manual" }],
      ["availability:trendyol", "marketplace_availability_changed", { platform: "trendyol", scope: "store", open: false, reason: "manual" }],
    ]);
    const id = marketplaceOperationId(["getir", "availability", "store", "", "false", "2026-12-19T12:00:00.000Z"], digest);
    expect(h.appended[0]).toMatchObject({ _id: `marketplace-event:${id}`, operationId: id, actorId: "Ali", source: "device" });
  });

  it.each([
    { name: "no platform", o: { probes: [] }, call: "store", result: { ok: false, message: "Bağlı pazaryeri yok." } },
    { name: "a failed event", o: { appendFails: true }, call: "store", result: { ok: false, message: "Pazaryeri satış durumu değiştirilemedi: yazılamadı" } },
    { name: "a product without id", o: {}, call: "noid", result: { ok: false, message: "Ürün kimliği yok." } },
    { name: "a failed product write", o: { save: false }, call: "out", result: { ok: false, message: "Ürün durumu kaydedilemedi." } },
    { name: "a product out", o: {}, call: "out", result: { ok: true, message: "Ayran tükendi." } },
    { name: "a product back without platforms", o: { probes: [] }, call: "back", result: { ok: true, message: "Ayran yeniden satışta." } },
  ])("$name", async ({ o, call, result }) => {
    const h = availability(o);
    const ayran = { _id: "p-ayran", name: "Ayran", status: 1 };
    const r =
      call === "store" ? await h.a.setStoreOpen(true, "Ali")
      : call === "noid" ? await h.a.setProductAvailable({ name: "Ayran" }, false, "Ali")
      : await h.a.setProductAvailable(call === "back" ? { ...ayran, status: 0 } : ayran, call === "back", "Ali");
    expect(r).toEqual(result);
  });

  it("a product switch saves the status only when it differs and tells each platform", async () => {
    const h = availability();
    await h.a.setProductAvailable({ _id: "p-ayran", name: "Ayran", status: 1 }, true, "Ali");
    await h.a.setProductAvailable({ _id: "p-ayran", name: "Ayran", status: 1 }, false, "Ali");
    expect(h.saved).toEqual([["p-ayran", 0]]);
    expect(h.appended.map((e) => (e.payload as Record<string, unknown>).productId)).toEqual(["p-ayran", "p-ayran", "p-ayran", "p-ayran"]);
  });
});
