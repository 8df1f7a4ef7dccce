import { afterEach, describe, expect, it } from "vitest";
import { memoryGateway, type MemoryGateway } from "../../../testing/memory-gateway";
import { Floors, TablesCrud } from "..";

const opened: MemoryGateway[] = [];
afterEach(async () => void (await Promise.all(opened.splice(0).map((m) => m.close()))));

describe("area settings writes", () => {
  it("an area save sets smoking and VIP from the form and keeps the conditions the form cannot change (Müzik kept)", async () => {
    const mem = memoryGateway();
    opened.push(mem);
    const floors = new Floors(() => mem.gateway, () => 1);
    const id = String((await floors.add({ name: "Bahçe", description: "", vip: false, cigarate: false }))!._id);
    await mem.gateway.changeData("floors", id, (f) => ({ ...f, conditions: { air: true, cigarate: false, reservation: false, music: true, events: false } }));
    await floors.update(id, { name: "Bahçe", description: "Açık", vip: true, cigarate: true });
    const f = (await floors.list())[0]!;
    expect([f.special, f.description, f.conditions]).toEqual([1, "Açık", { air: true, cigarate: true, reservation: false, music: true, events: false }]);
  });

  it("an edit keeps the change another register made to a member this form left alone", async () => {
    const mem = memoryGateway();
    opened.push(mem);
    const floors = new Floors(() => mem.gateway, () => 1);
    const tables = new TablesCrud({ gateway: () => mem.gateway, nowMs: () => 1, hasOpenCheck: () => false, log: { warn: () => undefined } });
    const floorId = String((await floors.add({ name: "Bahçe", description: "", vip: false, cigarate: false }))!._id);
    const base = { name: "Masa 1", floor_id: floorId, capacity: 4, description: "" };
    const id = String((await tables.add(base))!._id);
    await mem.gateway.updateData("tables", id, { capacity: 6 });
    await tables.update(id, { ...base, name: "Masa 1A" }, base);
    expect((await tables.list()).map((t) => [t.name, t.capacity])).toEqual([["Masa 1A", 6]]);
    await mem.gateway.updateData("floors", floorId, { description: "Ağaçlı" });
    const floorBase = { name: "Bahçe", description: "", vip: false, cigarate: false };
    await floors.update(floorId, { ...floorBase, vip: true }, floorBase);
    expect((await floors.list()).map((f) => [f.description, f.special])).toEqual([["Ağaçlı", 1]]);
  });
});
