import { afterEach, describe, expect, it } from "vitest";
import { memoryGateway, type MemoryGateway } from "../../../testing/memory-gateway";
import { ev } from "../../../testing/check-events";
import { reduceCheckEvents } from "../../../domain/check/projection";
import { zeroCells, addToCells, type CounterCells } from "../../../domain/reports/counters";
import type { CheckEvent } from "../../../domain/events/check-events";
import { CounterProjection, ReportService, REPORT_TEXTS } from "..";

let mem: MemoryGateway;
afterEach(() => mem?.close());

const NOW = Date.parse("2026-03-31T19:00:00.000Z"); // a Tuesday
function setup(writer = true, nowMs = () => NOW) {
  mem = memoryGateway();
  const reports = new ReportService({ gateway: () => mem.gateway, writer: () => writer, nowMs });
  return { reports, gateway: mem.gateway };
}
const cells = (amount: number, count: number, at = "2026-03-31T19:00:00.000Z"): CounterCells => {
  const c = zeroCells();
  addToCells(c, at, amount, count);
  return c;
};

describe("report counters", () => {
  it("a day's cells applied again write nothing; the next day's adds on top", async () => {
    const { reports, gateway } = setup();
    expect(await reports.applyOpenDay("Product", "p-1", "Ayran", "day-1", cells(500, 2))).toBe(true);
    expect(await reports.applyOpenDay("Product", "p-1", "Ayran", "day-1", cells(800, 3))).toBe(true);
    const rev = (await gateway.getData("reports", "report:Product:p-1"))!._rev;
    expect(await reports.applyOpenDay("Product", "p-1", "Ayran", "day-1", cells(800, 3))).toBe(false);
    expect((await gateway.getData("reports", "report:Product:p-1"))!._rev).toBe(rev);
    await reports.applyOpenDay("Product", "p-1", "Ayran", "day-2", cells(100, 1, "2026-04-01T10:00:00.000Z"));
    const doc = (await reports.getReport("Product", "p-1"))!;
    expect([doc.count, doc.amountKurus, doc.weekly_kurus[2], doc.weekly_kurus[3]]).toEqual([4, 900, 800, 100]);
    expect(doc.open_day).toMatchObject({ business_day_id: "day-2", count: 1, amountKurus: 100 });
    expect(doc.weekly_reset_at).toBe("2026-03-29T21:00:00.000Z");
  });

  it("a foreign document under a report id is refused; a reader creates nothing", async () => {
    const { reports, gateway } = setup();
    await gateway.getOrCreateData("reports", "report:Store:Nakit", { type: "Activity", name: "x", activity: [], activity_time: [], activity_count: [] });
    await expect(reports.ensureReport("Store", "Nakit", "Nakit")).rejects.toThrow(REPORT_TEXTS.foreignId);
    const reader = new ReportService({ gateway: () => gateway, writer: () => false, nowMs: () => NOW });
    expect(await reader.ensureReport("Store", "Kart", "Kart")).toBeNull();
    expect(await gateway.getData("reports", "report:Store:Kart")).toBeNull();
  });

  it("resets weekly entries on Mondays only, and the activity series to its first state", async () => {
    let now = NOW;
    const { reports } = setup(true, () => now);
    await reports.applyOpenDay("User", "ali", "ali", "day-1", cells(500, 1));
    expect(await reports.resetWeeklyIfMonday()).toBe(0);
    now = Date.parse("2026-04-06T06:00:00.000Z");
    expect(await reports.resetWeeklyIfMonday()).toBe(1);
    expect((await reports.getReport("User", "ali"))!.weekly_kurus).toEqual([0, 0, 0, 0, 0, 0, 0]);
    expect(await reports.resetWeeklyIfMonday()).toBe(0);
    await reports.recordActivitySnapshot(1500, 3);
    expect(await reports.getActivity()).toMatchObject({ activity: [0, 1500], activity_time: ["GB", "09:00"], activity_count: [0, 3] });
    await reports.resetActivity();
    expect(await reports.getActivity()).toMatchObject({ activity: [0], activity_time: ["GB"], activity_count: [0] });
  });

  it("the projector writes the open day's sums once, a reversed payment taken off once, tables by name", async () => {
    const { reports } = setup();
    const events: CheckEvent[] = [
      ev("a1-open", "ticket_opened", { tableId: "masa-1", checkNo: "1" }, 0),
      ev("a2-line-0", "ticket_line_added", { unitPrice: 2500, quantity: 2, productId: "p-ayran", productNameSnapshot: "Ayran" }, 1),
      ev("a3-pay", "payment_recorded", { method: "cash", amount: 5000 }, 2),
      ev("a4-rev", "payment_reversed", { targetPaymentEventId: "check-event:a3-pay", reason: "x" }, 3),
      ev("a5-rev", "payment_reversed", { targetPaymentEventId: "check-event:a3-pay", reason: "y" }, 4),
      ev("a6-pay", "payment_recorded", { method: "card", amount: 5000 }, 5),
      ev("a7-close", "ticket_closed", { expectedTotal: 5000, recordedPaymentTotal: 5000 }, 6),
    ];
    const writes: string[] = [];
    const counting = { applyOpenDay: (...a: Parameters<ReportService["applyOpenDay"]>) => (writes.push(`${a[0]}:${a[1]}`), reports.applyOpenDay(...a)) };
    const units: Map<string, number>[] = [];
    const projector = new CounterProjection({
      reports: counting,
      eventsOf: async () => events,
      stock: () => ({ applyOpenDay: async (_d, u) => void units.push(new Map(u)) }),
      log: { warn: (t) => void writes.push(`warn ${t}`) },
    });
    const snapshot = { businessDayId: "bd-1", projections: [reduceCheckEvents(events)], tables: new Map([["masa-1", "Bahçe 1"]]) };
    await projector.dispatch(snapshot);
    await projector.dispatch(snapshot);
    expect(writes.sort()).toEqual(["Product:p-ayran", "Store:Kart", "Store:Nakit", "Table:masa-1", "User:ali"]);
    expect(await reports.getReport("Store", "Nakit")).toMatchObject({ count: 0, amountKurus: 0 });
    expect(await reports.getReport("Table", "masa-1")).toMatchObject({ count: 1, amountKurus: 5000, description: "Bahçe 1" });
    expect(units.at(-1)).toEqual(new Map([["p-ayran", 2]]));
    // Without an open day nothing is written.
    writes.length = 0;
    await projector.dispatch({ ...snapshot, businessDayId: null });
    expect(writes).toEqual([]);
  });
});
