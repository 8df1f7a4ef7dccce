import { afterEach, describe, expect, it } from "vitest";
import { memoryGateway, virtualTimers, type MemoryGateway } from "../../../testing/memory-gateway";
import { validateDocument } from "../../../domain/documents/registry";
import type { StockEvent } from "../../../domain/events/stream-schemas";
import { RECEIPT_WATCH_MS, StockCards, StockCategories, StockConsumption, StockReceipts, type StockUnit } from "..";
import { Recipes } from "../../catalogue";

const opened: MemoryGateway[] = [];
afterEach(async () => void (await Promise.all(opened.splice(0).map((m) => m.close()))));

type Line = { stockId: string | null; name: string; quantity: number; unit: StockUnit };
let seq = 0;
function received(lines: Line[], supplier: string | null = "Toptancı"): StockEvent {
  seq += 1;
  return validateDocument("stock_events", {
    _id: `stock-event:op-${String(seq).padStart(5, "0")}`, _rev: "1-a", type: "stock_event", db_name: "stock_events", operationId: `op-${String(seq).padStart(8, "0")}`,
    terminalId: "T1", actorId: "patron", occurredAt: `2026-04-01T09:00:0${seq % 10}.000Z`, schemaVersion: 2, aggregateId: `rcpt-${seq}`,
    tenantId: "t", locationId: "l", currency: "TRY", eventType: "stock_received",
    payload: { supplier, documentNo: null, documentDate: "2026-03-31", source: "manual", note: null, lines: lines.map((l) => ({ ...l, unitPriceKurus: null, taxRate: null })) },
  }, "stored");
}
function reversal(of: StockEvent): StockEvent {
  seq += 1;
  const lines = of.eventType === "stock_received" ? of.payload.lines : [];
  return validateDocument("stock_events", {
    ...of, _id: `stock-event:op-${String(seq).padStart(5, "0")}`, operationId: `op-${String(seq).padStart(8, "0")}`, eventType: "stock_receipt_reversed",
    payload: { reversedEventId: of._id, lines, reason: "yanlış giriş" },
  }, "stored");
}

function stockRoom() {
  const mem = memoryGateway();
  opened.push(mem);
  const events: StockEvent[] = [];
  const { rt, timers } = virtualTimers();
  const warnings: string[] = [];
  const cards = new StockCards(() => mem.gateway, () => 1);
  const receipts = new StockReceipts({ events: () => ({ listAll: async () => ({ events, invalid: 0 }) }), gateway: () => mem.gateway, cards, timers, log: { warn: (t) => void warnings.push(t) } });
  const card = async (name: string, unit: StockUnit, total = 10) => String((await cards.add({ name, unit, total, warning_limit: 3, category: "g1" }))!._id);
  const left = async (id: string) => (await cards.list()).find((c) => c._id === id)!.left_total;
  return { gw: mem.gateway, events, rt, warnings, cards, receipts, card, left };
}

describe("stock cards and groups", () => {
  it("a new card stores its amount in all five members and its threshold twice; a group with cards is refused", async () => {
    const { gw, card, cards } = stockRoom();
    await card("Un", "Kg", 25);
    const c = (await cards.list())[0]!;
    expect([c.quantity, c.first_quantity, c.total, c.left_total, c.first_total, c.warning_value, c.warning_limit, c.portion]).toEqual([25, 25, 25, 25, 25, 3, 3, 1]);
    for (let i = 0; i < 4; i += 1) await card(`Kart ${i}`, "Gr");
    const groups = new StockCategories(() => gw);
    await expect(groups.remove("g1")).rejects.toThrow("Bu grupta 5 stok kartı var — önce taşıyın veya silin.");
  });
});

describe("goods receipts", () => {
  it("sorts lines into applicable and the three unmatched reasons", async () => {
    const { events, receipts, card } = stockRoom();
    const milk = await card("Süt", "Lt");
    events.push(received([
      { stockId: milk, name: "Süt", quantity: 5, unit: "Lt" },
      { stockId: null, name: "Peynir", quantity: 2, unit: "Kg" },
      { stockId: "gone", name: "Yağ", quantity: 1, unit: "Lt" },
      { stockId: milk, name: "Süt tozu", quantity: 1, unit: "Kg" },
    ]));
    const s = await receipts.status();
    expect(s.applicable.map((l) => l.name)).toEqual(["Süt"]);
    expect(s.unmatched.map((l) => [l.name, l.reason])).toEqual([["Peynir", "no-stock-id"], ["Yağ", "stock-missing"], ["Süt tozu", "unit-mismatch"]]);
  });

  it("applies a line once, raises the total when the card goes above it, and takes a reversal off the same card once", async () => {
    const { events, receipts, card, left, cards } = stockRoom();
    const milk = await card("Süt", "Lt", 10);
    const receipt = received([{ stockId: milk, name: "Süt", quantity: 4.5, unit: "Lt" }]);
    events.push(receipt);
    expect((await receipts.applyPending()).applied).toBe(1);
    expect((await receipts.applyPending()).applied).toBe(0);
    expect(await left(milk)).toBe(14.5);
    expect((await cards.list())[0]!.total).toBe(14.5);
    events.push(reversal(receipt), reversal(receipt));
    expect((await receipts.applyPending()).applied).toBe(1);
    expect((await receipts.applyPending()).applied).toBe(0);
    expect(await left(milk)).toBe(10);
  });

  it.each([
    { name: "a card of another unit, with both units", unit: "Kg" as StockUnit, message: "Birim farklı (kart: Lt, giriş: Kg); aynı birimli kartı seçin.", ok: false },
    { name: "a card of the same unit", unit: "Lt" as StockUnit, message: "Ayran: 3 Lt Süt kartına eklendi.", ok: true },
  ])("mapping a line onto $name", async ({ unit, message, ok }) => {
    const { events, receipts, card, left } = stockRoom();
    const milk = await card("Süt", "Lt", 10);
    const e = received([{ stockId: null, name: "Ayran", quantity: 3, unit }]);
    events.push(e);
    expect(await receipts.mapLine(e._id, 0, milk)).toEqual({ ok, message });
    expect(await left(milk)).toBe(ok ? 13 : 10);
  });

  it("mapping refuses a line already booked and a missing card", async () => {
    const { events, receipts, card } = stockRoom();
    const milk = await card("Süt", "Lt");
    const e = received([{ stockId: null, name: "Ayran", quantity: 3, unit: "Lt" }]);
    events.push(e);
    expect(await receipts.mapLine(e._id, 0, "yok")).toEqual({ ok: false, message: "Stok kartı bulunamadı." });
    await receipts.mapLine(e._id, 0, milk);
    expect(await receipts.mapLine(e._id, 0, milk)).toEqual({ ok: false, message: "Bu giriş zaten işlenmiş ya da bulunamadı." });
  });

  it("a new card made from a line carries its quantity, supplier and key, so the line is not offered again", async () => {
    const { events, receipts, cards } = stockRoom();
    const e = received([{ stockId: null, name: "Kaşar", quantity: 2.5, unit: "Kg" }], "Mandıra");
    events.push(e);
    expect(await receipts.createCard(e._id, 0, "g2")).toEqual({ ok: true, message: "Kaşar yeni stok kartı olarak eklendi (2.5 Kg)." });
    const c = (await cards.list())[0]!;
    expect([c.name, c.left_total, c.supplier, c.category, c.applied_receipts]).toEqual(["Kaşar", 2.5, "Mandıra", "g2", [`${e._id}#0`]]);
    expect((await receipts.status()).unmatched).toEqual([]);
  });

  it("the watcher runs at once and every minute, one run at a time, and logs a failure", async () => {
    const { events, receipts, card, left, rt, warnings } = stockRoom();
    const milk = await card("Süt", "Lt", 0);
    receipts.start();
    await receipts.settled();
    events.push(received([{ stockId: milk, name: "Süt", quantity: 1, unit: "Lt" }]));
    rt.advance(RECEIPT_WATCH_MS - 1);
    await receipts.settled();
    expect(await left(milk)).toBe(0);
    rt.advance(1);
    rt.advance(RECEIPT_WATCH_MS);
    await receipts.settled();
    expect(await left(milk)).toBe(1);
    events.push({ ...events[0]!, payload: null } as unknown as StockEvent);
    rt.advance(RECEIPT_WATCH_MS);
    await receipts.settled();
    expect(warnings).toEqual(["Patron mal kabulü stok kartına işlenemedi"]);
    receipts.stop();
  });
});

describe("open-day consumption", () => {
  it("deducts Σ amount × units per card, nothing for the same sales again, and only the difference after one more sale", async () => {
    const { gw, card, left } = stockRoom();
    const flour = await card("Un", "Kg", 10);
    const cheese = await card("Peynir", "Kg", 5);
    const recipes = new Recipes({ gateway: () => gw, log: { warn: () => undefined } });
    await recipes.add({ product_id: "pide", recipe: [{ stock_id: flour, amount: 0.2 }, { stock_id: cheese, amount: 0.15 }] });
    await recipes.add({ product_id: "borek", recipe: [{ stock_id: flour, amount: 0.1 }] });
    const consumption = new StockConsumption(() => gw);
    await consumption.applyOpenDay("bd-1", { pide: 3, borek: 1 });
    expect([await left(flour), await left(cheese)]).toEqual([9.3, 4.55]);
    await consumption.applyOpenDay("bd-1", new Map([["borek", 1], ["pide", 3]]));
    // A fresh instance (another start) reads what the card holds for the day and deducts nothing again.
    await new StockConsumption(() => gw).applyOpenDay("bd-1", { pide: 3, borek: 1 });
    expect([await left(flour), await left(cheese)]).toEqual([9.3, 4.55]);
    await consumption.applyOpenDay("bd-1", { pide: 4, borek: 1 });
    expect([await left(flour), await left(cheese)]).toEqual([9.1, 4.4]);
    // A new day starts its own deduction.
    await consumption.applyOpenDay("bd-2", { borek: 1 });
    expect(await left(flour)).toBe(9);
  });
});
