import { afterEach, describe, expect, it } from "vitest";
import { memoryGateway, type MemoryGateway } from "../../../testing/memory-gateway";
import { Floors } from "..";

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
});
