import { describe, expect, it } from "vitest";
import { filterTables, pickSystemTable, relativeTime, tableCardState, tableOpenTotal, openTotalText, type OccupancyMaps, type ViewTable } from "../table-views";
import { planLayout } from "../plan-layout";
import type { CheckProjection } from "../../../domain/check/projection-types";

const t = (id: string, name: string, extra: Partial<ViewTable> = {}): ViewTable => ({ _id: id, name, floor_id: "f1", capacity: 4, status: 1, ...extra });
const at = (x: number, y: number, width = 100, height = 75) => ({ position: { x, y, width, height } });
const floors = [{ _id: "f1", name: "Salon" }, { _id: "f2", name: "Bahçe" }];

describe("filterTables", () => {
  it("finds MASA 1, Masa 10 and masa 12 for 'masa 1', in Turkish numeric order, and never a system table", () => {
    const tables = [t("a", "masa 12"), t("b", "Masa 2"), t("c", "MASA 1"), t("d", "Masa 10"), t("e", "Hızlı Satış"), t("f", "Paket Servis")];
    expect(filterTables(tables, "All", "masa 1").map((x) => x.name)).toEqual(["MASA 1", "Masa 10", "masa 12"]);
    expect(filterTables(tables, "All", "").map((x) => x.name)).toEqual(["MASA 1", "Masa 2", "Masa 10", "masa 12"]);
    expect(filterTables([t("i", "İskele"), t("k", "Kıyı", { floor_id: "f2" })], "f1", "is").map((x) => x.name)).toEqual(["İskele"]);
  });

  it("picks the first free system table, else the first of them", () => {
    const tables = [t("p1", "Paket Servis"), t("p2", "Paket Servis")];
    expect(pickSystemTable(tables, "TAKEAWAY", (id) => id === "p1")?._id).toBe("p2");
    expect(pickSystemTable(tables, "TAKEAWAY", () => true)?._id).toBe("p1");
    expect(pickSystemTable(tables, "FAST_SALE", () => false)).toBeNull();
  });
});

describe("occupancy and card state", () => {
  const projection = (id: string, remainingKurus: number) => ({ checkId: id, remainingKurus, lastEventAt: null }) as unknown as CheckProjection;
  const maps = (checks: CheckProjection[]): OccupancyMaps => ({
    openCheckIdsByTable: new Map([["t1", new Set(checks.map((c) => c.checkId))]]),
    checkProjectionById: (id) => checks.find((c) => c.checkId === id) ?? null,
    tableOccupancyChangedAt: new Map(),
  });

  it("sums the remaining amounts of a table's open checks and shows none for a paid one", () => {
    expect(tableOpenTotal(maps([projection("c1", 1500), projection("c2", 2500)]), "t1")).toBe(4000);
    expect(openTotalText(maps([projection("c1", 1500), projection("c2", 2500)]), "t1")).toBe("40,00 TL");
    expect(openTotalText(maps([projection("c1", 0)]), "t1")).toBeNull();
  });

  it.each([
    [{ status: 3 }, true, true, { classes: "table-card--printed animated heartBeat", printed: true }],
    [{ status: 1 }, true, true, { classes: "table-card--occupied animated pulse", printed: false }],
    [{ status: 1 }, false, false, { classes: "table-card--free", printed: false }],
  ])("card of %o occupied %s changed %s", (table, occupied, changed, state) => {
    expect(tableCardState(table, occupied, changed)).toEqual(state);
  });

  it.each([
    [null, "Az önce"],
    [59_000, "Az önce"],
    [60_000 * 59, "59 dk önce"],
    [60_000 * 125, "2 saat önce"],
  ])("shows %s ms ago as %s", (ago, text) => {
    expect(relativeTime(ago === null ? null : 10_000_000 - ago, 10_000_000)).toBe(text);
  });
});

describe("planLayout", () => {
  it("moves the second of two tables at one spot down by 84 px, the first step of 12 that leaves a 4 px gap", () => {
    const layout = planLayout([t("a", "A", at(50, 50)), t("b", "B", at(50, 50))], floors, "f1", 1000);
    const [a, b] = layout.bands[0]!.items;
    expect(b!.top - a!.top).toBe(84);
    expect(b!.left).toBe(a!.left);
    expect(layout).toMatchObject({ scale: 1, scaled: false });
  });

  it("gives a table without a position the default rectangle and stacks floors by their deepest table", () => {
    const layout = planLayout([t("a", "A", { floor_id: "f1", ...at(0, 300) }), t("b", "B", { floor_id: "f2" })], floors, "All", 1000);
    expect(layout.bands.map((b) => b.floorName)).toEqual(["Bahçe", "Salon"]);
    expect(layout.bands[0]!.items[0]).toEqual({ tableId: "b", left: 50, top: 50 + 42 - 50, width: 100, height: 75 });
    expect(layout.bands[0]!.headerTop).toBe(0);
    expect(layout.bands[1]!.headerTop).toBe(75 + 42 + 40);
  });

  it.each([
    ["sides of 44 are never shrunk", 44, 1],
    ["sides of 88 shrink at most to one half", 88, 0.5],
  ])("%s", (_, side, least) => {
    const tables = Array.from({ length: 20 }, (_, i) => t(`t${i}`, `Masa ${i}`, at(i * (side + 10), 0, side, side)));
    const layout = planLayout(tables, floors, "f1", 300);
    expect(layout.scale).toBe(least);
    for (const item of layout.bands[0]!.items) expect(Math.min(item.width, item.height)).toBeGreaterThanOrEqual(44);
  });

  it("scales a plan wider than the viewport to fit when the touch floor allows", () => {
    const layout = planLayout([t("a", "A", at(0, 0, 200, 150)), t("b", "B", at(1490, 0, 200, 150))], floors, "f1", 800);
    expect(layout.scale).toBeCloseTo(800 / 1700);
    expect(layout.scaled).toBe(true);
    expect(planLayout([], floors, "All", 800)).toEqual({ bands: [], scale: 1, scaled: false });
  });
});
