import { describe, expect, it } from "vitest";
import { Observable } from "../../shared/observable";
import { buildReadModelUi } from "../read-model-ui";
import { followCollection } from "../follow-collection";

function layer(docs: Record<string, { _id: string }[]>, projections: unknown[], day: unknown) {
  const caches = new Map(Object.entries(docs).map(([n, d]) => [n, new Observable(d)]));
  const empty = new Observable(new Map());
  return {
    caches,
    layer: {
      cache: (n: string) => caches.get(n),
      checkProjections: () => new Observable(projections),
      businessDayState: () => new Observable(day),
      checkConsistencyIssues: () => new Observable([]),
      openCheckIdsByTable: () => empty,
      projectionsByBusinessDay: () => empty,
      tableOccupancyChangedAt: () => empty,
      marketplaceOrders: () => new Observable([]),
      checkProjectionById: (id: string) => (projections as { checkId: string }[]).find((p) => p.checkId === id) ?? null,
      waitForCheckProjection: async () => null,
    },
  };
}

const open = (id: string, day: string) => ({ checkId: id, businessDayId: day, status: "open", lines: [], payments: [] });
const dayOpen = { status: "open", currentBusinessDayId: "d2", openedAt: "2026-04-01T08:00:00Z", closedAt: null, appliedEventIds: [], anomalyCodes: [] };

describe("the read model's one view", () => {
  it("follows the active read model under the screens' names, empty while none is active", () => {
    const active = new Observable<unknown>(null);
    const legacy = { activeReadModel: active, readModelLayer: null as unknown } as never;
    const rm = buildReadModelUi(legacy);
    expect([rm.tables.get(), rm.subCategories.get(), rm.endDays.get(), rm.todaysProjections.get()]).toEqual([[], [], [], []]);
    const first = layer({ tables: [{ _id: "t1" }], sub_cats: [{ _id: "s1" }], endday: [{ _id: "endday:d1" }] }, [open("c1", "d1"), open("c2", "d2")], dayOpen);
    (legacy as { readModelLayer: unknown }).readModelLayer = first.layer;
    active.set(first.layer);
    expect(rm.tables.get().map((d) => d._id)).toEqual(["t1"]);
    expect(rm.subCategories.get().map((d) => d._id)).toEqual(["s1"]);
    expect(rm.endDays.get().map((d) => d._id)).toEqual(["endday:d1"]);
    expect(rm.todaysProjections.get().map((p) => p.checkId)).toEqual(["c2"]);
    expect(rm.checkProjectionById("c1")?.checkId).toBe("c1");
    first.caches.get("tables")!.set([{ _id: "t1" }, { _id: "t2" }]);
    expect(rm.tables.get()).toHaveLength(2);
    active.set(null);
    expect([rm.tables.get(), rm.todaysProjections.get()]).toEqual([[], []]);
  });

  it("is one view per data layer: a collection followed twice is the same list", () => {
    const legacy = { activeReadModel: new Observable<unknown>(null), readModelLayer: null } as never;
    expect(buildReadModelUi(legacy)).toBe(buildReadModelUi(legacy));
    expect(buildReadModelUi(legacy).collection("tables")).toBe(buildReadModelUi(legacy).tables);
    const parsed = followCollection(legacy, "tables", (d) => d._id);
    const l = layer({ tables: [{ _id: "t9" }] }, [], dayOpen);
    (legacy as { activeReadModel: Observable<unknown> }).activeReadModel.set(l.layer);
    expect(parsed.get()).toEqual(["t9"]);
  });
});
