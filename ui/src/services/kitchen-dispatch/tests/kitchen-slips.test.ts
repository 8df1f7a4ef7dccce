import { describe, expect, it } from "vitest";
import { KITCHEN_SLIP_TEXTS, KitchenSlips, type SlipLine } from "..";
import type { CheckProjection, ProjectedLine } from "../../../domain/check/projection-types";

const line = (lineId: string, name: string, over: Partial<ProjectedLine> = {}): ProjectedLine => ({
  lineId,
  productId: `p-${name}`,
  productNameSnapshot: name,
  unitPriceKurus: 1000,
  quantity: 1,
  taxRate: 10,
  voidedQuantity: 0,
  giftedQuantity: 0,
  activeQuantity: 1,
  extras: [],
  sourceEventId: `e-${lineId}`,
  ...over,
});
const check = (lines: ProjectedLine[]) => ({ checkId: "c-1", lines }) as unknown as CheckProjection;

function slips(o: { auto?: boolean; printers?: number; result?: string } = {}) {
  const printed: { table: string; lines: readonly SlipLine[]; staff: string }[] = [];
  const s = new KitchenSlips({
    autoPrintOrders: async () => o.auto ?? false,
    printerCount: async () => o.printers ?? 2,
    categoryOf: (id) => (id === "p-Ayran" ? "icecek" : "yemek"),
    printOrder: async (table, lines, staff) => (printed.push({ table, lines, staff }), o.result ?? "Sipariş fişi 1 yazıcıya gönderildi."),
  });
  return { s, printed };
}

describe("order slips with automatic printing off", () => {
  it.each([
    ["printing automatically", { auto: true }, KITCHEN_SLIP_TEXTS.toKitchen],
    ["not printing, with printers saved", {}, KITCHEN_SLIP_TEXTS.notPrinted],
    ["no printer saved", { printers: 0 }, KITCHEN_SLIP_TEXTS.noPrinter],
  ])("a send's note says what happens at the kitchen: %s", async (_, o, text) => {
    expect(await slips(o).s.sendNote()).toBe(text);
  });

  it("prints each line no slip carried once: the first order, then only what was added", async () => {
    const { s, printed } = slips();
    const first = [line("l1", "Adana", { activeQuantity: 2, note: "acısız" }), line("l2", "Ayran"), line("l3", "Künefe", { activeQuantity: 0 })];
    expect(await s.printUnprinted("Masa 3", check(first), "Ali")).toBe("Sipariş fişi 1 yazıcıya gönderildi.");
    expect(printed[0]!.lines.map((l) => [l.name, l.cat_id, l.note ?? ""])).toEqual([["Adana", "yemek", "acısız"], ["Adana", "yemek", "acısız"], ["Ayran", "icecek", ""]]);
    // All carried: the check itself is printed by the caller.
    expect(await s.printUnprinted("Masa 3", check(first), "Ali")).toBeNull();
    expect(await s.printUnprinted("Masa 3", check([...first, line("l4", "Çay")]), "Ali")).not.toBeNull();
    expect(printed.map((p) => p.lines.length)).toEqual([3, 1]);
  });

  it("a second press while the slip prints does not print the same lines again", async () => {
    let release = () => undefined as void;
    const printed: number[] = [];
    const s = new KitchenSlips({
      autoPrintOrders: async () => false,
      printerCount: async () => 1,
      categoryOf: () => "yemek",
      printOrder: (_t, lines) => new Promise((r) => ((release = () => r("Sipariş fişi 1 yazıcıya gönderildi.")), printed.push(lines.length))),
    });
    const first = s.printUnprinted("Masa 1", check([line("l1", "Adana")]), "Ali");
    await new Promise((r) => setTimeout(r, 0));
    expect(await s.printUnprinted("Masa 1", check([line("l1", "Adana")]), "Ali")).toBeNull();
    release();
    await first;
    expect(printed).toEqual([1]);
  });

  it("prints nothing by hand when the worker prints or no printer is saved, and tries again after a slip that reached no printer", async () => {
    expect(await slips({ auto: true }).s.printUnprinted("Masa 1", check([line("l1", "Adana")]), "Ali")).toBeNull();
    expect(await slips({ printers: 0 }).s.printUnprinted("Masa 1", check([line("l1", "Adana")]), "Ali")).toBeNull();
    const failing = slips({ result: "Sipariş fişi: 0/1 yazıcıya gönderildi." });
    await failing.s.printUnprinted("Masa 1", check([line("l1", "Adana")]), "Ali");
    await failing.s.printUnprinted("Masa 1", check([line("l1", "Adana")]), "Ali");
    expect(failing.printed).toHaveLength(2);
  });
});
