import { describe, expect, it } from "vitest";
import {
  canChangeStatus,
  cardClasses,
  elapsedMs,
  formatElapsed,
  groupTickets,
  pollDelay,
  urgency,
  voidBadge,
} from "../ticket-rules";
import { card } from "./kitchen-board-fixture";

const NOW = Date.parse("2026-03-01T12:00:00.000Z");
const ago = (ms: number) => new Date(NOW - ms).toISOString();

describe("grouping and order", () => {
  it("pending oldest first with unparsable times last and ties by id; done newest first by statusAt, else placedAt", () => {
    const tickets = [
      card("p-bad", { placedAt: "not a time" }),
      card("p-b", { placedAt: ago(60_000) }),
      card("p-a", { placedAt: ago(60_000) }),
      card("p-old", { placedAt: ago(600_000), status: "PREPARING" }),
      card("r-old", { status: "READY", statusAt: ago(300_000) }),
      card("c-new", { status: "CANCELLED", statusAt: ago(10_000) }),
      card("r-placed", { status: "READY", placedAt: ago(100_000) }),
      card("r-tie", { status: "READY", statusAt: ago(300_000) }),
    ];
    const groups = groupTickets(tickets);
    expect(groups.pending.map((t) => t.ticketId)).toEqual(["p-old", "p-a", "p-b", "p-bad"]);
    expect(groups.ready.map((t) => t.ticketId)).toEqual(["c-new", "r-placed", "r-old", "r-tie"]);
  });
});

describe("elapsed time and urgency", () => {
  it.each([
    ["a minute", card("x", { placedAt: ago(61_000) }), "01:01", "ok"],
    ["just under five minutes", card("x", { placedAt: ago(299_999) }), "04:59", "ok"],
    ["five minutes", card("x", { placedAt: ago(300_000) }), "05:00", "warn"],
    ["ten minutes", card("x", { placedAt: ago(600_000) }), "10:00", "late"],
    ["an hour and more", card("x", { placedAt: ago(3_723_000) }), "1:02:03", "late"],
    ["placed in the future", card("x", { placedAt: ago(-90_000) }), "00:00", "ok"],
    ["an unparsable time", card("x", { placedAt: "dün" }), "00:00", "ok"],
    ["ready long ago, by statusAt", card("x", { placedAt: ago(7_200_000), status: "READY", statusAt: ago(900_000) }), "15:00", "ok"],
    ["cancelled without statusAt", card("x", { placedAt: ago(700_000), status: "CANCELLED" }), "11:40", "ok"],
  ] as const)("%s", (_name, ticket, shown, level) => {
    expect(formatElapsed(elapsedMs(ticket, NOW))).toBe(shown);
    expect(urgency(ticket, NOW)).toBe(level);
  });

  it("a card carries its status, urgency and the pulse while fresh", () => {
    expect(cardClasses(card("x", { placedAt: ago(400_000), status: "PREPARING" }), NOW, true)).toBe(
      "card preparing warn fresh",
    );
    expect(cardClasses(card("x", { status: "READY", statusAt: ago(1_000_000) }), NOW, false)).toBe("card ready ok");
  });
});

describe("the rules of a ticket", () => {
  it("allows NEW to PREPARING or READY, PREPARING to READY, nothing after", () => {
    const all = ["NEW", "PREPARING", "READY", "CANCELLED"] as const;
    const allowed = all.flatMap((from) => all.filter((to) => canChangeStatus(from, to)).map((to) => `${from}>${to}`));
    expect(allowed).toEqual(["NEW>PREPARING", "NEW>READY", "PREPARING>READY"]);
  });

  it("marks a partly void line with its number and a fully void one as struck", () => {
    expect(voidBadge({ lineId: "l", name: "n", quantity: 3 })).toBeNull();
    expect(voidBadge({ lineId: "l", name: "n", quantity: 3, voidedQuantity: 1 })).toEqual({ text: "1 İPTAL", full: false });
    expect(voidBadge({ lineId: "l", name: "n", quantity: 3, voidedQuantity: 3 })).toEqual({ text: "İPTAL", full: true });
  });

  it("backs off by doubling from the base, capped at 30 s", () => {
    expect([0, 1, 2, 3, 4, 10, 40].map((n) => pollDelay(n, false))).toEqual([3_000, 6_000, 12_000, 24_000, 30_000, 30_000, 30_000]);
    expect([0, 1, 2].map((n) => pollDelay(n, true))).toEqual([15_000, 30_000, 30_000]);
  });
});
