import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { reduceCheckEvents, reduceManyChecks } from "../projection";
import { alter, ev, line, open, pay } from "../../../testing/check-events";

describe("check projection", () => {
  it("a void arriving before its line is applied in the second pass", () => {
    const p = reduceCheckEvents([open(), ev("void0001", "ticket_line_voided", { targetLineEventId: "check-event:line0001", quantity: 1 }, 1), line("line0001", 500, 2, 2)]);
    expect(p.lines[0]).toMatchObject({ voidedQuantity: 1, activeQuantity: 1 });
    expect(p.subtotalKurus).toBe(500);
    expect(p.appliedEventIds.at(-1)).toBe("check-event:void0001");
  });

  it("a void whose line never comes leaves the subtotal and records the anomaly", () => {
    const p = reduceCheckEvents([open(), line("line0001", 500, 1, 1), ev("void0001", "ticket_line_voided", { targetLineEventId: "check-event:nope", quantity: 1 }, 2)]);
    expect(p.subtotalKurus).toBe(500);
    expect(p.anomalyCodes).toEqual(["VOID_TARGET_NOT_FOUND:check-event:void0001"]);
  });

  it("a gift of one of three at 333 keeps 666 in the subtotal and 333 as gift", () => {
    const p = reduceCheckEvents([open(), line("line0001", 333, 3, 1), ev("gift0001", "ticket_line_gifted", { targetLineEventId: "check-event:line0001", quantity: 1, reason: "", approvedBy: "x" }, 2)]);
    expect([p.subtotalKurus, p.giftTotalKurus, p.lines[0]?.activeQuantity]).toEqual([666, 333, 2]);
  });

  it("a version-1 line of 12.5 lira twice adds 2500 kuruş", () => {
    const v1 = alter(line("line0001", 12.5, 2, 1), { schemaVersion: 1 });
    expect(reduceCheckEvents([open(), v1]).subtotalKurus).toBe(2500);
  });

  it.each([
    ["matches", 1000, 1000, "closed", []],
    ["one kuruş over the subtotal", 1001, 1000, "open", ["CLOSE_TOTAL_MISMATCH:check-event:close001"]],
    ["recorded below the payments", 1000, 900, "open", ["CLOSE_TOTAL_MISMATCH:check-event:close001"]],
  ])("a close whose totals %s is kept or refuted", (_n, expected, recorded, status, anomalies) => {
    const p = reduceCheckEvents([open(), line("line0001", 1000, 1, 1), pay("pay00001", 1000, "cash", 2), ev("close001", "ticket_closed", { expectedTotal: expected, recordedPaymentTotal: recorded }, 3)]);
    expect(p.status).toBe(status);
    expect(p.anomalyCodes).toEqual(anomalies);
  });

  it("a late card approval after the close does not refute it; a late cash payment does", () => {
    const base = [open(), line("line0001", 1000, 1, 1), pay("pay00001", 1000, "cash", 2), ev("close001", "ticket_closed", { expectedTotal: 1000, recordedPaymentTotal: 1000 }, 3)];
    expect(reduceCheckEvents([...base, pay("pay00002", 200, "card", 4)]).status).toBe("closed");
    expect(reduceCheckEvents([...base, pay("pay00002", 200, "cash", 4)]).status).toBe("open");
  });

  it("reopen then close again: the reopened close no longer counts, the second does", () => {
    const events = [open(), line("line0001", 1000, 1, 1), pay("pay00001", 1000, "cash", 2), ev("close001", "ticket_closed", { expectedTotal: 1000, recordedPaymentTotal: 1000 }, 3), ev("reopen01", "ticket_reopened", { targetCloseEventId: "check-event:close001", reason: "", approvedBy: "x" }, 4)];
    expect(reduceCheckEvents(events).status).toBe("open");
    const again = [...events, ev("close002", "ticket_closed", { expectedTotal: 1000, recordedPaymentTotal: 1000 }, 5)];
    expect(reduceCheckEvents(again).status).toBe("closed");
  });

  it("a reversal subtracts its target's own amount, not its stated one, once only", () => {
    const rev = (op: string, m: number) => ev(op, "payment_reversed", { targetPaymentEventId: "check-event:pay00001", reason: "", amount: 1 }, m);
    const p = reduceCheckEvents([open(), pay("pay00001", 700, "card", 1, 50), rev("rev00001", 2), rev("rev00002", 3)]);
    expect([p.paymentTotalKurus, p.discountTotalKurus]).toEqual([0, 0]);
    expect(p.anomalyCodes).toEqual(["REVERSAL_ALREADY_APPLIED:check-event:rev00002"]);
  });

  it("a version-3 event is listed as applied and anomalous and changes nothing else", () => {
    const v3 = alter(line("line0002", 999, 1, 2), { schemaVersion: 3 });
    const p = reduceCheckEvents([open(), v3]);
    expect(p.appliedEventIds).toContain("check-event:line0002");
    expect(p.anomalyCodes).toEqual(["UNKNOWN_SCHEMA_VERSION:check-event:line0002:v3"]);
    expect(p.lines).toEqual([]);
  });

  it.each([
    ["a zero quantity line", line("line0002", 100, 0, 2), "INVALID_LINE_PAYLOAD:check-event:line0002"],
    ["a zero payment", pay("pay00002", 0, "cash", 2), "INVALID_PAYMENT_PAYLOAD:check-event:pay00002"],
    ["an unknown type", ev("what0001", "ticket_renamed", {}, 2), "UNKNOWN_EVENT_TYPE:ticket_renamed"],
  ])("%s becomes an anomaly, not an exception", (_n, bad, code) => {
    expect(reduceCheckEvents([open(), bad]).anomalyCodes).toEqual([code]);
  });

  it("a line's note and extras and a payment's tip reach the read model in kuruş, in the model's member order", () => {
    const extras = [{ id: "x1", name: "Limon", price: 0.5 }, { name: "Buz", price: 0.25 }];
    const noted = alter(ev("line0001", "ticket_line_added", { lineId: "l1", productId: "p", productNameSnapshot: "Çay", unitPrice: 12.5, quantity: 1, taxRate: 10, extras, note: "açık" }, 1), { schemaVersion: 1 });
    const tipped = ev("pay00001", "payment_recorded", { paymentId: "p1", method: "card", amount: 1250, discount: 0, tip: 200 }, 2);
    const p = reduceCheckEvents([open(), noted, line("line0002", 300, 1, 1), tipped]);
    const [first, plain] = p.lines;
    expect(first).toEqual({
      lineId: "l1", productId: "p", productNameSnapshot: "Çay", unitPriceKurus: 1250, quantity: 1, taxRate: 10,
      voidedQuantity: 0, giftedQuantity: 0, activeQuantity: 1,
      extras: [{ id: "x1", name: "Limon", priceKurus: 50 }, { name: "Buz", priceKurus: 25 }],
      note: "açık", sourceEventId: "check-event:line0001",
    });
    expect(Object.keys(first!).slice(-2)).toEqual(["note", "sourceEventId"]);
    expect(Object.keys(first!.extras[1]!)).toEqual(["name", "priceKurus"]);
    expect(plain).not.toHaveProperty("note");
    expect(plain?.extras).toEqual([]);
    expect(p.payments[0]).toEqual({
      paymentId: "p1", method: "card", amountKurus: 1250, discountKurus: 0, reversed: false,
      sourceEventId: "check-event:pay00001", tip: { amountKurus: 200, at: "2026-03-31T20:02:00.000Z" },
    });
    expect(reduceCheckEvents([open(), pay("pay00002", 100, "cash", 1)]).payments[0]).not.toHaveProperty("tip");
  });

  it("an empty list is refused with its text", () => {
    expect(() => reduceCheckEvents([])).toThrow("reduceCheckEvents: boş event listesi indirgenmez.");
  });

  it("many checks come back in the order each first appears", () => {
    const other = { ...open(1), aggregateId: "check-0", _id: "check-event:open0002" };
    expect(reduceManyChecks([open(2), other, line("line0001", 1, 1, 3)]).map((p) => p.checkId)).toEqual(["check-1", "check-0"]);
  });

  it("any permutation or duplication of a check's events gives the same projection", () => {
    const events = [
      open(),
      line("line0001", 333, 3, 1),
      line("line0002", 1250, 0.5, 1),
      ev("void0001", "ticket_line_voided", { targetLineEventId: "check-event:line0001", quantity: 1 }, 2),
      ev("gift0001", "ticket_line_gifted", { targetLineEventId: "check-event:line0002", quantity: 0.25 }, 2),
      pay("pay00001", 500, "card", 3, 10),
      ev("rev00001", "payment_reversed", { targetPaymentEventId: "check-event:pay00001", amount: 500 }, 4),
      pay("pay00002", 1000, "cash", 5),
      ev("close001", "ticket_closed", { expectedTotal: 979, recordedPaymentTotal: 1000 }, 6),
      { ...ev("move0001", "ticket_transferred", { toTableId: "masa-2" }, 3), terminalId: "T2" },
    ];
    const want = reduceCheckEvents(events);
    const withDuplicates = fc
      .array(fc.integer({ min: 0, max: events.length - 1 }), { maxLength: 6 })
      .chain((dups) => fc.shuffledSubarray([...events, ...dups.map((i) => events[i]!)], { minLength: events.length + dups.length }));
    fc.assert(
      fc.property(withDuplicates, (arrived) => {
        expect(reduceCheckEvents(arrived)).toEqual(want);
      }),
      { seed: 20260331, numRuns: 1000 },
    );
  });
});
