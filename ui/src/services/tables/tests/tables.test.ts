import { afterEach, describe, expect, it } from "vitest";
import { memoryGateway } from "../../../testing/check-services";
import { ensureSystemTables, Floors, SeatingRefusalError, TablesCrud } from "..";
import { UserFacingError } from "../../../shared/error-kinds";

const registries: { destroyAll(): Promise<void> }[] = [];
afterEach(async () => {
  await Promise.all(registries.splice(0).map((r) => r.destroyAll()));
});

function seating(open: Set<string> = new Set()) {
  const { registry, gateway } = memoryGateway();
  registries.push(registry);
  const reports: string[] = [];
  const floors = new Floors(() => gateway, () => 1_000);
  const tables = new TablesCrud({
    gateway: () => gateway,
    nowMs: () => 1_000,
    hasOpenCheck: (id) => open.has(id),
    ensureReport: async (subject, id, description) => void reports.push(`${subject}:${id}:${description}`),
    log: { warn: () => undefined },
  });
  return { gateway, floors, tables, reports };
}
const table = (name: string, floor_id: string) => ({ name, floor_id, capacity: 4, description: "" });

describe("floors and tables", () => {
  it("refuses to remove a floor with three tables, with the count, and leaves everything as it was", async () => {
    const { floors, tables } = seating();
    const floor = (await floors.add({ name: "Bahçe", description: "", vip: true, cigarate: true }))!;
    for (const n of ["Masa 1", "Masa 2", "Masa 3"]) await tables.add(table(n, String(floor._id)));
    const refusal = floors.remove(String(floor._id));
    await expect(refusal).rejects.toBeInstanceOf(SeatingRefusalError);
    await expect(refusal).rejects.toThrow("Bu bölümde 3 masa var — önce masaları taşıyın veya silin.");
    expect(await floors.list()).toEqual([expect.objectContaining({ name: "Bahçe", special: 1, conditions: expect.objectContaining({ cigarate: true, air: false }) })]);
    expect(await tables.list()).toHaveLength(3);
  });

  it("refuses to edit or remove a table with an open check, as a user-facing error", async () => {
    const open = new Set<string>();
    const { tables, reports } = seating(open);
    const t = (await tables.add(table("Masa 1", "f1")))!;
    expect(reports).toEqual([`Table:${String(t._id)}:Masa 1`]);
    open.add(String(t._id));
    const refused = tables.update(String(t._id), table("Masa 9", "f1"));
    await expect(refused).rejects.toBeInstanceOf(UserFacingError);
    await expect(refused).rejects.toThrow("Açık hesabı olan masa düzenlenemez — önce hesabı kapatın.");
    await expect(tables.remove(String(t._id))).rejects.toThrow("Açık hesabı olan masa silinemez — önce hesabı kapatın.");
    open.clear();
    await tables.remove(String(t._id));
    expect(await tables.list()).toEqual([]);
  });

  it("a failed write is a plain error with the service's text", async () => {
    const { gateway, tables } = seating();
    gateway.addData = async () => ({ doc: null, localWrite: { ok: false, error: "x" }, masterWrite: { ok: false, error: "x" } });
    const failed = tables.add(table("Masa 1", "f1"));
    await expect(failed).rejects.toThrow("Masa eklenemedi.");
    await expect(failed).rejects.not.toBeInstanceOf(UserFacingError);
  });

  it("makes the system floor and its two tables once, however often it runs", async () => {
    const { floors, tables } = seating();
    await ensureSystemTables(floors, tables);
    await ensureSystemTables(floors, tables);
    const [floor, ...more] = await floors.list();
    expect(more).toEqual([]);
    expect(floor).toMatchObject({ name: "Sanal", description: "Masa dışı satışlar (Hızlı Satış / Paket Servis) için sistem bölümü.", special: 0 });
    const made = (await tables.list()).map((t) => ({ name: t.name, floor_id: t.floor_id, capacity: t.capacity, description: t.description }));
    expect(made.sort((a, b) => a.name.localeCompare(b.name))).toEqual([
      { name: "Hızlı Satış", floor_id: floor!._id, capacity: 0, description: "Sistem masası — masa dışı satış." },
      { name: "Paket Servis", floor_id: floor!._id, capacity: 0, description: "Sistem masası — masa dışı satış." },
    ]);
  });
});
