import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { MarketplaceEvent, StockEvent } from "../../events/stream-schemas";
import type { LooseEvent } from "../../events/upgrade";
import { foldMarketplaceOrder, foldMarketplaceOrders, reversedStockReceipts } from "../order-fold";

const item = (productId: string | null) => ({ externalProductId: "x", externalName: "Lahmacun", productId, quantity: 1, unitPriceKurus: 9000 });
// Events of any shape, bad ones included, typed as the folds take them.
function mev(op: string, eventType: string, payload: Record<string, unknown>, minute: number, extra: Partial<LooseEvent> = {}): MarketplaceEvent {
  return {
    _id: `marketplace-event:${op}`,
    type: "marketplace_event",
    db_name: "marketplace_events",
    schemaVersion: 1,
    operationId: op,
    terminalId: "T1",
    actorId: "T1",
    source: "device",
    aggregateId: "mo-1",
    eventType,
    occurredAt: `2026-03-31T20:${String(minute).padStart(2, "0")}:00.000Z`,
    payload,
    ...extra,
  } as LooseEvent as MarketplaceEvent;
}
const alter = (e: MarketplaceEvent, extra: Partial<LooseEvent>) => ({ ...e, ...extra }) as LooseEvent as MarketplaceEvent;
const received = (minute = 1, items = [item("p1")], op = "recv0001") =>
  mev(op, "marketplace_order_received", { connectionId: "c1", platform: "yemekpazar", platformOrderId: "9", displayNo: "9", items, totalKurus: 9000, paymentMethod: "cash", paidOnPlatform: false, deliveryBy: "restaurant" }, minute);
const accepted = (minute: number) => mev(`acc${minute}0000`, "marketplace_order_accepted", { checkId: "check-1", prepMinutes: 20 }, minute);
const status = (s: string, minute: number) => mev(`st${minute}00000`, "marketplace_order_status_changed", { status: s }, minute);

describe("marketplace order fold", () => {
  it("an acceptance sorting before the reception is refused and the order stays received", () => {
    const o = foldMarketplaceOrder("mo-1", [received(5), accepted(4)]);
    expect([o.status, o.anomalyCodes]).toEqual(["received", ["ORDER_NOT_RECEIVED:marketplace-event:acc40000"]]);
  });

  it.each([
    [["accepted", "ready", "preparing"], "ready", ["STATUS_NOT_FORWARD:marketplace-event:st400000"]],
    [["accepted", "dispatched"], "dispatched", []],
    [["preparing"], "received", ["STATUS_BEFORE_ACCEPT:marketplace-event:st200000"]],
    [["accepted", "delivered", "ready"], "delivered", ["EVENT_AFTER_TERMINAL:marketplace-event:st400000"]],
  ])("states %j end in %s with anomalies %j", (steps, want, anomalies) => {
    const events = [received(1), ...steps.map((s, i) => (s === "accepted" ? accepted(i + 2) : status(s, i + 2)))];
    const o = foldMarketplaceOrder("mo-1", events);
    expect([o.status, o.anomalyCodes]).toEqual([want, anomalies]);
  });

  it("events after a rejection or a cancellation are refused as after terminal", () => {
    const rejected = mev("rej00001", "marketplace_order_rejected", { reason: "busy" }, 2, { source: "cloud" });
    const r = foldMarketplaceOrder("mo-1", [received(1), rejected, accepted(3)]);
    expect([r.status, r.rejectedBySystem, r.rejectReason, r.anomalyCodes]).toEqual(["rejected", true, "busy", ["EVENT_AFTER_TERMINAL:marketplace-event:acc30000"]]);
    const cancel = mev("can00001", "marketplace_order_cancelled", { by: "customer" }, 3);
    const c = foldMarketplaceOrder("mo-1", [received(1), accepted(2), cancel, status("ready", 4)]);
    expect([c.status, c.cancelledBy, c.anomalyCodes]).toEqual(["cancelled", "customer", ["EVENT_AFTER_TERMINAL:marketplace-event:st400000"]]);
  });

  it("a second reception is refused and the first one's data stays; unmapped items are counted", () => {
    const o = foldMarketplaceOrder("mo-1", [received(1, [item(null), item(null), item("p1")]), received(2, [item("p1")], "recv0002")]);
    expect([o.unmappedCount, o.receivedAt, o.anomalyCodes]).toEqual([2, "2026-03-31T20:01:00.000Z", ["DUPLICATE_RECEIVED:marketplace-event:recv0002"]]);
    expect(foldMarketplaceOrder("mo-1", [received(1)]).unmappedCount).toBe(0);
  });

  it("a version-2 event is refused; availability changes are neither applied nor refused", () => {
    const avail = mev("av000001", "marketplace_availability_changed", { scope: "store", open: false, reason: "manual" }, 2);
    const o = foldMarketplaceOrder("mo-1", [received(1), avail, alter(accepted(3), { schemaVersion: 2 })]);
    expect([o.appliedEventIds, o.anomalyCodes]).toEqual([["marketplace-event:recv0001"], ["UNKNOWN_SCHEMA_VERSION:marketplace-event:acc30000"]]);
  });

  it("all orders come newest reception first, one never received last", () => {
    const at = (id: string, minute: number) => alter(received(minute, [item("p1")], `recv-${id}`), { aggregateId: id, _id: `marketplace-event:recv-${id}` });
    const orphan = alter(accepted(9), { aggregateId: "mo-x" });
    expect(foldMarketplaceOrders([orphan, at("mo-a", 1), at("mo-b", 3), at("mo-c", 2)]).map((o) => o.aggregateId)).toEqual(["mo-b", "mo-c", "mo-a", "mo-x"]);
  });

  it("of two reversals of one stock receipt only the earlier in event order is taken", () => {
    const rev = (op: string, minute: number) => ({ ...mev(op, "stock_receipt_reversed", { reversedEventId: "stock-event:r1" }, minute), _id: `stock-event:${op}` }) as LooseEvent as StockEvent;
    expect(reversedStockReceipts([rev("later001", 5), rev("early001", 3)]).get("stock-event:r1")?._id).toBe("stock-event:early001");
  });

  it("any permutation or duplication of an order's events gives the same order", () => {
    const events = [received(1), accepted(2), status("preparing", 3), status("ready", 4), alter(status("preparing", 4), { terminalId: "T2", _id: "marketplace-event:st4t2000" }), received(5, [item(null)], "recv0002"), mev("can00001", "marketplace_order_cancelled", { by: "restaurant" }, 6)];
    const want = foldMarketplaceOrder("mo-1", events);
    const arrivals = fc
      .array(fc.integer({ min: 0, max: events.length - 1 }), { maxLength: 5 })
      .chain((d) => fc.shuffledSubarray([...events, ...d.map((i) => events[i]!)], { minLength: events.length + d.length }));
    fc.assert(fc.property(arrivals, (arrived) => { expect(foldMarketplaceOrder("mo-1", arrived)).toEqual(want); }), { seed: 20260331, numRuns: 1000 });
  });
});
