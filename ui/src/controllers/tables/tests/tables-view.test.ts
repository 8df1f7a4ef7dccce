import { describe, expect, it } from "vitest";
import { Observable } from "../../../shared/observable";
import { TablesViewUi, type OccupancyMaps, type ViewTable } from "..";

const t = (id: string, name: string): ViewTable => ({ _id: id, name, floor_id: "f1", capacity: 2, status: 1 });

function view(now = { ms: 1_000 }) {
  const occupancy = new Observable<OccupancyMaps>({ openCheckIdsByTable: new Map(), checkProjectionById: () => null, tableOccupancyChangedAt: new Map() });
  const opened: string[] = [];
  const ui = new TablesViewUi({
    tables: new Observable<readonly ViewTable[]>([t("a", "Masa 1"), t("s", "Hızlı Satış")]),
    floors: new Observable([{ _id: "f1", name: "Salon" }]),
    occupancy,
    nowMs: () => now.ms,
    openOrderEntry: (table) => void opened.push(table.name),
  });
  const occupy = (changedAt: number) =>
    occupancy.set({
      openCheckIdsByTable: new Map([["a", new Set(["c1"])]]),
      checkProjectionById: () => ({ remainingKurus: 4500, lastEventAt: null }) as never,
      tableOccupancyChangedAt: new Map([["a", changedAt]]),
    });
  return { ui, occupy, opened, card: () => ui.cards.get()[0]! };
}

describe("tables view", () => {
  it("pulses a card once per occupancy change after the grid was shown, then keeps its colour", () => {
    const { ui, occupy, card } = view();
    expect(ui.cards.get().map((c) => c.name)).toEqual(["Masa 1"]);
    occupy(500);
    expect(card().state.classes).toBe("table-card--occupied");
    occupy(2_000);
    expect(card()).toMatchObject({ openTotal: "45,00 TL", state: { classes: "table-card--occupied animated pulse" } });
    ui.animationEnded("a");
    expect(card().state.classes).toBe("table-card--occupied");
    occupy(3_000);
    expect(card().state.classes).toBe("table-card--occupied animated pulse");
  });

  it("hands on an unchanged card as the same object when another table's occupancy changes, and a changed one anew", () => {
    const occupancy = new Observable<OccupancyMaps>({ openCheckIdsByTable: new Map(), checkProjectionById: () => null, tableOccupancyChangedAt: new Map() });
    const tables = Array.from({ length: 200 }, (_, i) => t(`t${i}`, `Masa ${i + 1}`));
    const ui = new TablesViewUi({ tables: new Observable<readonly ViewTable[]>(tables), floors: new Observable([{ _id: "f1", name: "Salon" }]), occupancy, nowMs: () => 1_000, openOrderEntry: () => undefined });
    const before = ui.cards.get();
    occupancy.set({
      openCheckIdsByTable: new Map([["t7", new Set(["c1"])]]),
      checkProjectionById: () => ({ remainingKurus: 4500, lastEventAt: null }) as never,
      tableOccupancyChangedAt: new Map([["t7", 2_000]]),
    });
    const after = ui.cards.get();
    expect(after).toHaveLength(200);
    expect(after.filter((c, i) => c !== before[i]).map((c) => c.tableId)).toEqual(["t7"]);
    expect(after[7]).toMatchObject({ occupied: true, openTotal: "45,00 TL", state: { classes: "table-card--occupied animated pulse" } });
    ui.animationEnded("t7");
    expect(ui.cards.get()[7]!.state.classes).toBe("table-card--occupied");
    expect(ui.cards.get()[8]).toBe(before[8]);
  });

  it("tells an empty search from no tables, and opens order entry for a tapped card", () => {
    const { ui, opened } = view();
    ui.search.set("bahçe");
    expect(ui.emptyText.get()).toBe("Aramayla eşleşen masa yok");
    ui.search.set("");
    ui.open("a");
    expect(opened).toEqual(["Masa 1"]);
  });
});
