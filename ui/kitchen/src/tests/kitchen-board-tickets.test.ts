import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
// The system clock reads the timers at call time, so vitest's fake timers drive it.
import { createTickets, systemClock as fakeClock, type TicketBoardOptions } from "../board";
import { KitchenApiError } from "../errors";
import { LanKitchenGateway } from "../lan-gateway";
import { card, flush, ScriptedGateway } from "./kitchen-board-fixture";
import { recordingFetch } from "./recording-fetch";

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(Date.parse("2026-03-01T10:00:30.000Z"));
});
afterEach(() => vi.useRealTimers());

function setup(over: Partial<TicketBoardOptions> = {}) {
  const gateway = new ScriptedGateway();
  const hidden = { value: false };
  const onNewTickets = vi.fn();
  const onUnauthorized = vi.fn();
  let filter: readonly string[] | undefined;
  const board = createTickets({
    gateway,
    onNewTickets,
    onUnauthorized,
    printers: () => filter,
    clock: fakeClock,
    isHidden: () => hidden.value,
    ...over,
  });
  return { board, gateway, hidden, onNewTickets, onUnauthorized, setFilter: (f?: string[]) => (filter = f) };
}

const network = () => new KitchenApiError("network", "Bağlantı yok");
const unauthorized = () => new KitchenApiError("unauthorized", "x");

describe("polling", () => {
  it("waits 3 s after a success, then 6, 12, 24, 30 s after failures while visible; 15, 30 s while hidden; one poll at a time", async () => {
    for (const [hidden, delays] of [
      [false, [3_000, 6_000, 12_000, 24_000, 30_000, 30_000]],
      [true, [15_000, 30_000, 30_000]],
    ] as const) {
      const s = setup();
      s.hidden.value = hidden;
      s.board.start();
      await s.gateway.answer([card("a")]);
      for (const delay of delays) {
        const before = s.gateway.polls.length;
        await vi.advanceTimersByTimeAsync(delay - 1);
        expect(s.gateway.polls).toHaveLength(before);
        await vi.advanceTimersByTimeAsync(1);
        expect(s.gateway.polls).toHaveLength(before + 1);
        if (!hidden) s.board.onVisibilityChange(); // a poll is in flight: no second one
        await vi.advanceTimersByTimeAsync(60_000);
        expect(s.gateway.waiting).toBe(1);
        await s.gateway.fail(network());
      }
      expect(s.board.get().failures).toBe(delays.length);
      s.board.stop();
    }
  });

  it("stop leaves no timer: no poll, tick, error or pulse fires afterwards", async () => {
    const s = setup();
    s.board.start();
    await s.gateway.answer([]);
    await vi.advanceTimersByTimeAsync(3_000);
    await s.gateway.answer([card("a")]);
    s.board.stop();
    expect(vi.getTimerCount()).toBe(0);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.gateway.polls).toHaveLength(2);
  });

  it("becoming visible polls at once and drops the scheduled poll", async () => {
    const s = setup();
    s.hidden.value = true;
    s.board.start();
    await s.gateway.answer([]);
    s.hidden.value = false;
    s.board.onVisibilityChange();
    expect(s.gateway.polls).toHaveLength(2);
    await s.gateway.answer([]);
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(3_000);
      await s.gateway.answer([]);
    }
    expect(s.gateway.polls).toHaveLength(6); // every 3 s from the visible poll, not the hidden 15 s one
    s.board.stop();
  });

  it("an unauthorized poll stops the board and returns to pairing once", async () => {
    const s = setup();
    s.board.start();
    await s.gateway.fail(unauthorized());
    expect(s.onUnauthorized).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(s.gateway.polls).toHaveLength(1);
  });

  it("a lost connection keeps the last list; the first success clears the failures", async () => {
    const s = setup();
    s.board.start();
    await s.gateway.answer([card("a")]);
    expect(s.board.get().online).toBe(true);
    await vi.advanceTimersByTimeAsync(3_000);
    await s.gateway.fail(network());
    expect(s.board.get()).toMatchObject({ online: false, loaded: true, failures: 1, pendingCount: 1 });
    await vi.advanceTimersByTimeAsync(6_000);
    await s.gateway.answer([card("a"), card("b")]);
    expect(s.board.get()).toMatchObject({ online: true, failures: 0, pendingCount: 2 });
    s.board.stop();
  });

  it("the clock follows the server's time, renewed every second", async () => {
    const s = setup();
    s.board.start();
    await s.gateway.answer([], "2026-03-01T10:05:00.000Z");
    expect(s.board.get().now).toBe(Date.parse("2026-03-01T10:05:00.000Z"));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(s.board.get().now).toBe(Date.parse("2026-03-01T10:05:01.000Z"));
    s.board.stop();
  });

  it("a 304 poll leaves the derived lists untouched", async () => {
    const body = { tickets: [card("a"), card("b", { status: "READY" })], serverTime: "2026-03-01T10:00:00.000Z" };
    const f = recordingFetch({ status: 200, body, headers: { ETag: '"e1"' } }, { status: 304 });
    const gateway = new LanKitchenGateway({ baseUrl: "http://hub", getToken: () => "b".repeat(64), fetchImpl: f });
    const board = createTickets({ gateway, onNewTickets: vi.fn(), onUnauthorized: vi.fn(), printers: () => undefined, clock: fakeClock });
    board.start();
    await vi.advanceTimersByTimeAsync(0);
    const first = board.get();
    expect(first.groups.pending.map((t) => t.ticketId)).toEqual(["a"]);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(f.calls).toHaveLength(2);
    expect(board.get().groups).toBe(first.groups);
    expect(board.get().tickets).toBe(first.tickets);
    board.stop();
  });
});

describe("new tickets", () => {
  it("the first list is silent and a later NEW ticket is counted once and pulses for 6 s", async () => {
    const s = setup();
    s.board.start();
    await s.gateway.answer([card("a")]);
    expect(s.onNewTickets).not.toHaveBeenCalled();
    expect(s.board.get().freshIds.size).toBe(0);
    await vi.advanceTimersByTimeAsync(3_000);
    await s.gateway.answer([card("a"), card("b"), card("c", { status: "READY" })]);
    expect(s.onNewTickets).toHaveBeenCalledExactlyOnceWith(1);
    expect([...s.board.get().freshIds]).toEqual(["b"]);
    await vi.advanceTimersByTimeAsync(3_000);
    await s.gateway.answer([card("a"), card("b"), card("c", { status: "READY" })]);
    expect(s.onNewTickets).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(s.board.get().freshIds.size).toBe(0);
    s.board.stop();
  });

  it("a station change forgets the known ids, polls at once with the new filter and flashes nothing", async () => {
    const s = setup();
    s.board.start();
    await s.gateway.answer([card("a")]);
    s.setFilter(["Izgara"]);
    s.board.onStationChange();
    expect(s.gateway.polls[1]?.printers).toEqual(["Izgara"]);
    await s.gateway.answer([card("g1"), card("g2")]);
    expect(s.onNewTickets).not.toHaveBeenCalled();
    s.board.stop();
  });

  it("a list fetched for the old filter is dropped when the station changes meanwhile", async () => {
    const s = setup();
    s.board.start();
    await s.gateway.answer([card("a")]);
    await vi.advanceTimersByTimeAsync(3_000);
    s.setFilter(["Bar"]);
    s.board.onStationChange();
    await s.gateway.answer([card("a"), card("x")]);
    expect(s.board.get().tickets.map((t) => t.ticketId)).toEqual(["a"]);
    expect(s.gateway.polls.at(-1)?.printers).toEqual(["Bar"]);
    await s.gateway.answer([card("b1")]);
    expect(s.board.get().tickets.map((t) => t.ticketId)).toEqual(["b1"]);
    expect(s.onNewTickets).not.toHaveBeenCalled();
    s.board.stop();
  });
});

describe("optimistic status changes", () => {
  async function loaded(tickets = [card("a"), card("r", { status: "READY" })]) {
    const s = setup();
    s.board.start();
    await s.gateway.answer(tickets);
    return s;
  }
  const statusOf = (s: Awaited<ReturnType<typeof loaded>>, id: string) =>
    s.board.get().tickets.find((t) => t.ticketId === id)?.status;

  it("is refused for an unlisted ticket, one in flight, or a change the rules forbid", async () => {
    const s = await loaded();
    expect(await s.board.setStatus("zz", "READY")).toBe(false);
    expect(await s.board.setStatus("r", "PREPARING")).toBe(false);
    const first = s.board.setStatus("a", "PREPARING");
    expect(s.board.isPending("a")).toBe(true);
    expect(await s.board.setStatus("a", "READY")).toBe(false);
    expect(s.gateway.changes).toHaveLength(1);
    s.gateway.changes[0]?.answer.resolve({ ticketId: "a", status: "PREPARING", idempotent: false });
    expect(await first).toBe(true);
    expect(s.board.isPending("a")).toBe(false);
    s.board.stop();
  });

  it("shows the change at once with the server's estimated time and moves a READY ticket to the done group", async () => {
    const s = await loaded();
    void s.board.setStatus("a", "READY");
    const shown = s.board.get().tickets.find((t) => t.ticketId === "a");
    expect(shown).toMatchObject({ status: "READY", statusAt: "2026-03-01T10:01:00.000Z" });
    expect(s.board.get().groups.ready.map((t) => t.ticketId)).toEqual(["a", "r"]);
    expect(s.board.get().pendingCount).toBe(0);
    s.board.stop();
  });

  it("a confirmed change goes with the first poll begun after it: the card back to NEW when that poll still shows NEW", async () => {
    const s = await loaded();
    await vi.advanceTimersByTimeAsync(3_000); // poll 2 in flight, begun before the confirmation
    const result = s.board.setStatus("a", "READY");
    s.gateway.changes[0]?.answer.resolve({ ticketId: "a", status: "READY", idempotent: false });
    expect(await result).toBe(true);
    expect(s.gateway.waiting).toBe(1); // the at-once poll waits for the one in flight
    await s.gateway.answer([card("a"), card("r", { status: "READY" })]);
    expect(statusOf(s, "a")).toBe("READY");
    expect(s.gateway.waiting).toBe(1); // the follow-up poll, begun after the confirmation
    await s.gateway.answer([card("a"), card("r", { status: "READY" })]);
    expect(statusOf(s, "a")).toBe("NEW");
    s.board.stop();
  });

  it("an unconfirmed change is dropped as soon as the server shows that status or a later one", async () => {
    const s = await loaded();
    void s.board.setStatus("a", "PREPARING");
    await vi.advanceTimersByTimeAsync(3_000);
    await s.gateway.answer([card("a", { status: "CANCELLED", statusAt: "2026-03-01T10:00:50.000Z" })]);
    expect(statusOf(s, "a")).toBe("CANCELLED");
    s.board.stop();
  });

  it("a refused change reverts and shows its text for 8 s; a newer error restarts the time; dismissing clears it", async () => {
    const s = await loaded([card("a"), card("b")]);
    const first = s.board.setStatus("a", "READY");
    s.gateway.changes[0]?.answer.reject(new KitchenApiError("rejected", "x", 404));
    expect(await first).toBe(false);
    expect(statusOf(s, "a")).toBe("NEW");
    expect(s.board.get().actionError).toBe("Bu sipariş artık listede değil.");
    await vi.advanceTimersByTimeAsync(5_000);
    const second = s.board.setStatus("b", "PREPARING");
    expect(s.board.get().actionError).toBeNull();
    s.gateway.changes[1]?.answer.reject(new KitchenApiError("rejected", "x", 500));
    await second;
    expect(s.board.get().actionError).toBe("İşlem kabul edilmedi.");
    await vi.advanceTimersByTimeAsync(7_999);
    expect(s.board.get().actionError).toBe("İşlem kabul edilmedi.");
    await vi.advanceTimersByTimeAsync(1);
    expect(s.board.get().actionError).toBeNull();
    const third = s.board.setStatus("b", "PREPARING");
    s.gateway.changes[2]?.answer.reject(network());
    await third;
    expect(s.board.get().actionError).toBe("Bağlantı yok");
    s.board.dismissActionError();
    expect(s.board.get().actionError).toBeNull();
    s.board.stop();
  });

  it("an unauthorized change stops the board and returns to pairing", async () => {
    const s = await loaded();
    const result = s.board.setStatus("a", "READY");
    s.gateway.changes[0]?.answer.reject(unauthorized());
    expect(await result).toBe(false);
    expect(s.onUnauthorized).toHaveBeenCalledTimes(1);
    expect(vi.getTimerCount()).toBe(0);
    await flush();
  });
});
