import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { formatCheckNumber, nextCheckNumber } from "../check-number";
import { kitchenDispatchState, ticketPrinter } from "../kitchen";
import { reduceCheckEvents } from "../projection";
import { checkTotals } from "../totals";
import { spreadDiscount, vatBreakdown } from "../vat";
import { ev, line, open, pay } from "../../../testing/check-events";

describe("VAT breakdown and totals", () => {
  it.each([
    [100, [50, 150], [25, 75]],
    [100, [100, 100, 100], [34, 33, 33]],
    [100, [10, 10, 10], [10, 10, 10]],
    [500, [100, 200], [100, 200]],
    [0, [100], [0]],
    [10, [0, 0], [0, 0]],
  ])("a discount of %d over %j spreads by largest remainder", (discount, grosses, want) => {
    expect(spreadDiscount(discount, grosses)).toEqual(want);
  });

  it("rows per rate carry the residual on the largest line, the discount, and net rounded from the base", () => {
    const check = reduceCheckEvents([
      open(),
      line("line0001", 75, 0.5, 1, 10),
      line("line0002", 1000, 1, 1, 20),
      line("line0003", 1, 0.5, 1, 20),
      pay("pay00001", 900, "cash", 2, 100),
    ]);
    expect(check.subtotalKurus).toBe(1038);
    const rows = vatBreakdown([check, check]);
    // 37.5 + 1000 + 0.5 = 1038: the rounded lines give 38 + 1000 + 1 = 1039, so the 1000 line absorbs -1.
    expect(rows).toEqual([
      { rate: 10, grossKurus: 76, discountKurus: 8, netKurus: 62, vatKurus: 6 },
      { rate: 20, grossKurus: 2000, discountKurus: 192, netKurus: 1507, vatKurus: 301 },
    ]);
  });

  it("totals count voided and gifted amounts as canceled and discounts of unreversed payments", () => {
    const check = reduceCheckEvents([
      open(),
      line("line0001", 333, 3, 1),
      ev("gift0001", "ticket_line_gifted", { targetLineEventId: "check-event:line0001", quantity: 1 }, 2),
      ev("void0001", "ticket_line_voided", { targetLineEventId: "check-event:line0001", quantity: 0.5 }, 2),
      pay("pay00001", 100, "cash", 3, 7),
    ]);
    expect(checkTotals([check])).toEqual({ canceledTotalKurus: 333 + 167, discountTotalKurus: 7, subtotalTotalKurus: 500, averageCheckKurus: 500 });
    expect(checkTotals([]).averageCheckKurus).toBe(0);
  });
});

describe("check numbers and kitchen tickets", () => {
  const golden = JSON.parse(readFileSync(new URL("../../../../../tests/golden/check_numbers.json", import.meta.url), "utf8")) as { terminalId: string; sequence: number; number: string }[];
  it.each(golden.map((g) => [g.terminalId, g.sequence, g.number] as const))("terminal %j sequence %d is numbered as the native side does", (t, s, n) => {
    expect(formatCheckNumber(t, s)).toBe(n);
  });

  it("the next number follows the highest sequence of this terminal and day, texts and numbers alike", () => {
    const opened = (op: string, checkNo: unknown, terminalId = "abc", businessDayId = "bd-1") =>
      ev(op, "ticket_opened", { checkNo }, 1, { terminalId, businessDayId });
    expect(nextCheckNumber([], "abc")).toBe("T1a47e90b-0001");
    const events = [opened("o0000001", "T1a47e90b-0009"), opened("o0000002", 12), opened("o0000003", "x-zz"), opened("o0000004", 99, "other"), opened("o0000005", 50, "abc", "bd-0")];
    expect(nextCheckNumber(events, "abc", "bd-1")).toBe("T1a47e90b-0013");
    expect(nextCheckNumber(events, "abc")).toBe("T1a47e90b-0051");
  });

  it.each(["T1a47e90b-1e3", "0x10", "T-+7", "T- 7", "T-", "T-7.5", "Infinity"])(
    "a check number %j holds no decimal sequence and is skipped",
    (checkNo) => {
      const events = [ev("o0000001", "ticket_opened", { checkNo }, 1, { terminalId: "abc" }), ev("o0000002", "ticket_opened", { checkNo: "T1a47e90b-0004" }, 2, { terminalId: "abc" })];
      expect(nextCheckNumber(events, "abc")).toBe("T1a47e90b-0005");
    },
  );

  it.each([
    [[{ status: "DISPATCH_FAILED", attempt: 2 }, { status: "DISPATCHED" }], { state: "dispatched" }],
    [[], { state: "pending", attempt: 1 }],
    [[{ status: "DISPATCH_FAILED", detail: "kağıt yok" }], { state: "failed", attempt: 1, detail: "kağıt yok" }],
    [[{ status: "DISPATCH_FAILED" }, { status: "RESEND_REQUESTED" }], { state: "pending", attempt: 2 }],
    [[{ status: "DISPATCH_FAILED", attempt: 2 }, { status: "RESEND_REQUESTED", attempt: 1 }], { state: "failed", attempt: 2 }],
  ])("kitchen events %j give dispatch state %j", (events, want) => {
    expect(kitchenDispatchState(events)).toEqual(want);
  });

  it("a ticket goes to its preferred printer only when it is configured", () => {
    expect(ticketPrinter("Bar", ["Mutfak", "Bar"])).toBe("Bar");
    expect(ticketPrinter("Eski", ["Mutfak", "Bar"])).toBe("Mutfak");
    expect(ticketPrinter("Eski", [])).toBeUndefined();
  });
});
