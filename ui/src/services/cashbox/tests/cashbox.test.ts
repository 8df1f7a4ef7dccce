import { afterEach, describe, expect, it } from "vitest";
import { memoryGateway, type MemoryGateway } from "../../../testing/memory-gateway";
import { BusinessDayLock } from "../../business-day";
import { Cashbox, type CashboxDeps } from "..";
import { CASHBOX_TEXTS } from "../../../domain/cashbox/cashbox";

let mem: MemoryGateway;
afterEach(() => mem?.close());

function setup(o: { day?: string | null; lock?: BusinessDayLock | null } = {}) {
  mem = memoryGateway();
  const state = { day: o.day === undefined ? "day-1" : o.day, now: 1_700_000_000_000, sales: 10_000 };
  const lock = o.lock === undefined ? new BusinessDayLock() : o.lock;
  const warnings: string[] = [];
  const deps: CashboxDeps = {
    gateway: () => mem.gateway,
    lock: () => lock,
    openDayId: async () => state.day,
    todaySalesKurus: () => (state.day === null ? 0 : state.sales),
    categories: async () => [{ _id: "cat-1", name: "Market" }],
    nowMs: () => ++state.now,
    log: { warn: (t) => void warnings.push(t) },
  };
  return { cashbox: new Cashbox(deps), deps, state, lock, warnings };
}
const entry = (type: string, cashKurus: number, extra: Record<string, unknown> = {}) => ({
  type,
  description: " Süt ",
  cashKurus,
  cardKurus: 0,
  couponKurus: 0,
  user: "Ali",
  categoryId: "cat-1",
  ...extra,
});

describe("cashbox", () => {
  it.each([
    ["all zero", entry("Gelir", 0), CASHBOX_TEXTS.nothing("Gelir")],
    ["all zero expense", entry("Gider", 0), CASHBOX_TEXTS.nothing("Gider")],
    ["half kuruş", entry("Gelir", 12.5), CASHBOX_TEXTS.badAmount],
    ["negative", entry("Gider", -100), CASHBOX_TEXTS.badAmount],
    ["no description", { ...entry("Gelir", 100), description: "  " }, CASHBOX_TEXTS.noDescription],
  ])("refuses an entry: %s", async (_n, input, text) => {
    const { cashbox } = setup();
    await expect(cashbox.addEntry(input)).rejects.toThrow(text);
    expect(await cashbox.listEntries()).toEqual([]);
  });

  it("writes under the exclusive lock, with the open day; a reversal nets out and is refused a second time", async () => {
    const { cashbox, lock } = setup();
    let heldExclusive = false;
    const added = cashbox.addEntry(entry("Gelir", 2500));
    heldExclusive = lock!.holders().exclusive;
    const doc = await added;
    expect(heldExclusive).toBe(true);
    expect(doc).toMatchObject({ description: "Süt", businessDayId: "day-1", category: "cat-1", cashKurus: 2500 });
    const rev = await cashbox.reverseEntry(doc._id, { user: "Veli", reason: " yanlış " });
    expect(rev).toMatchObject({ _id: `reversal:${doc._id}`, description: "İptal: Süt (yanlış)", cashKurus: -2500, cardKurus: 0, user: "Veli", reversalOf: doc._id });
    await expect(cashbox.reverseEntry(doc._id, { user: "Veli" })).rejects.toThrow(CASHBOX_TEXTS.alreadyReversed);
    await expect(cashbox.reverseEntry(rev._id, { user: "Veli" })).rejects.toThrow(CASHBOX_TEXTS.isReversal);
    expect(await cashbox.getSummary()).toEqual({ incomesKurus: 0, outcomesKurus: 0, todaySalesKurus: 10_000, netCashKurus: 10_000 });
    expect(await cashbox.categoryBreakdown()).toEqual([{ categoryId: "cat-1", categoryName: "Market", incomeKurus: 0, outcomeKurus: 0 }]);
  });

  it("two registers reversing at once write one reversal", async () => {
    const a = setup();
    // A second register on the same store, with its own lock: only the fixed id keeps them apart.
    const b = new Cashbox({ ...a.deps, lock: () => new BusinessDayLock() });
    const doc = await a.cashbox.addEntry(entry("Gider", 900));
    const results = await Promise.allSettled([a.cashbox.reverseEntry(doc._id, { user: "Ali" }), b.reverseEntry(doc._id, { user: "Veli" })]);
    expect(results.filter((r) => r.status === "fulfilled")).toHaveLength(1);
    const refused = results.find((r) => r.status === "rejected") as PromiseRejectedResult;
    expect(String(refused.reason)).toContain(CASHBOX_TEXTS.alreadyReversed);
    expect((await a.cashbox.listEntries()).filter((e) => e.reversalOf === doc._id)).toHaveLength(1);
  });

  it("without an open day: no day on the entry, the reversal takes the day opened since; sales 0", async () => {
    const { cashbox, state } = setup({ day: null });
    const doc = await cashbox.addEntry(entry("Gider", 400, { categoryId: null }));
    expect(doc.businessDayId).toBeUndefined();
    expect(await cashbox.getSummary()).toEqual({ incomesKurus: 0, outcomesKurus: 400, todaySalesKurus: 0, netCashKurus: -400 });
    state.day = "day-2";
    expect((await cashbox.reverseEntry(doc._id, { user: "Ali" })).businessDayId).toBe("day-2");
    expect(await cashbox.categoryBreakdown()).toEqual([{ categoryId: "other", categoryName: "Diğer", incomeKurus: 0, outcomeKurus: 0 }]);
  });

  it("refuses reversing a closed day's entry and a QR-menu card payment; clears by ids", async () => {
    const { cashbox, state } = setup();
    const doc = await cashbox.addEntry(entry("Gelir", 100));
    state.day = "day-2";
    await expect(cashbox.reverseEntry(doc._id, { user: "Ali" })).rejects.toThrow(CASHBOX_TEXTS.closedDay);
    await expect(cashbox.reverseEntry("cashbox:menu:abc", { user: "Ali" })).rejects.toThrow(CASHBOX_TEXTS.menuPayment);
    const other = await cashbox.addEntry(entry("Gelir", 200));
    await cashbox.clearAll([doc._id]);
    expect((await cashbox.listEntries()).map((e) => e._id)).toEqual([other._id]);
  });
});
