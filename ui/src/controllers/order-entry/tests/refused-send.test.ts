// A send on a satellite while its daily database is replaced for a new day: the order entry over the real order
// service and check-event repository, as the waiter sees it.
import { describe, expect, it } from "vitest";
import type { CartItem } from "../../../domain/orders/cart";
import { checkServices } from "../../../testing/check-services";
import { replaceDailyOnWrite } from "../../../testing/day-swap";
import { harness } from "./entry-harness";

type PouchDatabase = ReturnType<typeof checkServices>["registry"]["master"];

function entryOver(cs: ReturnType<typeof checkServices>) {
  return harness(
    {},
    {
      orders: { confirmOrder: (table, existing, items, owner, attemptId, customer, options) => cs.orderEntry.confirmOrder(table, existing, items, owner, attemptId, customer, null, options) },
      openDayId: () => cs.state.dayId,
      uuid: () => "attempt-0001",
      nowIso: () => "2026-03-31T19:00:00.000Z",
    },
  );
}

const TABLE = { _id: "t2", name: "Masa 2" };
const line = (name: string, priceKurus: number): CartItem => ({
  id: `p-${name}`, cat_id: "c-1", name, priceKurus, basePriceKurus: priceKurus, note: "", status: "READY", owner: "Ali", timestamp: 1, tax_value: 10, barcode: "",
});
const CART = [line("Ayran", 1500), line("Adana", 32000)];
const ids = async (db: PouchDatabase) => (await db.allDocs({})).rows.map((r) => r.id).filter((id) => id.startsWith("check-event:")).sort();

/** The order entry on Masa 2 of a satellite whose next `replacements` writes each find the day's database replaced. */
async function sending(replacements: number) {
  const cs = checkServices();
  cs.registry.enableDaily();
  const entry = entryOver(cs);
  await entry.ui.openTable(TABLE);
  replaceDailyOnWrite(cs.registry, replacements);
  return { ...entry, registry: cs.registry };
}

describe("a send while the day's database is replaced", () => {
  it("lands once in the new day's database when the handle it read was destroyed under it, and is reported as sent", async () => {
    const { ui, notes, failures, views, registry } = await sending(1);
    expect(await ui.confirmOrder(CART, "")).toBe(true);
    expect(failures).toEqual([]);
    expect(notes.at(-1)).toBe("Masa 2 masasına sipariş girildi (335,00 TL). Mutfağa gönderiliyor.");
    expect(views.at(-1)).toBe("dashboard");
    expect(await ids(registry.daily!)).toEqual(["check-event:attempt-0001-line-0", "check-event:attempt-0001-line-1", "check-event:attempt-0001-open"]);
    expect(await ids(registry.master)).toEqual([]);
  });

  it("refused again on a second replacement, keeps the order on screen with a clear failure; the next press sends it once", async () => {
    const { ui, notes, failures, views, registry } = await sending(2);
    expect(await ui.confirmOrder(CART, "")).toBe(false);
    expect(failures).toEqual(["Masa 2: sipariş girişi başarısız: günün yerel veritabanı bu sırada yenilendi; kayıt yazılmadı, yeniden deneyin"]);
    expect(notes).toEqual([]);
    expect([ui.table.get()?._id, ui.attemptId, views.at(-1)]).toEqual(["t2", "attempt-0001", "order-entry"]);
    expect(await ids(registry.daily!)).toEqual([]);

    expect(await ui.confirmOrder(CART, "")).toBe(true);
    expect((await ids(registry.daily!))).toHaveLength(3);
  });
});
