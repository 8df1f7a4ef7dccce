import { describe, expect, it } from "vitest";
import { LockMonitor, buildTakeoverSummary, summaryView, type ProbeResult } from "..";
import { GUARDED_OPERATIONS, withActionGuard } from "../../action-guard/action-guard";
import { SATELLITE_LOCK_TEXTS, SatelliteLockedError } from "../../../shared/error-kinds";
import { emptyBusinessDayState } from "../../../domain/business-day/fold";
import type { CheckProjection } from "../../../domain/check/projection-types";
import { virtualTimers } from "../../../testing/memory-gateway";

const settle = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

function monitor(results: ProbeResult[], network = "connected") {
  const { rt, timers } = virtualTimers();
  let probes = 0;
  const m = new LockMonitor({
    probe: async () => (probes++, results.shift() ?? "ok"),
    networkStatus: async () => network,
    timers,
  });
  const kinds: string[] = [];
  m.subscribe((s) => kinds.push(s.kind === "linked" ? "linked" : s.reason));
  const step = async (n: number) => {
    for (let i = 0; i < n; i++) {
      rt.advance(3_000);
      await settle();
    }
  };
  return { m, step, kinds, probes: () => probes, rt };
}
const satellite = { role: "secondary", baseUrl: "http://198.18.0.1:5984", pairingKey: "k" };

describe("satellite lock monitor", () => {
  it("two failed probes and a good one never lock", async () => {
    const t = monitor(["unreachable", "unreachable", "ok", "unreachable", "unreachable"]);
    t.m.watch(satellite);
    await t.step(5);
    expect(t.kinds).toEqual(["linked"]);
    expect(t.m.lastReachedAt()).not.toBeNull();
  });

  it.each([
    ["connected", "primary-unreachable"],
    ["disconnected", "no-network"],
  ])("the third failure with the network %s locks as %s", async (network, reason) => {
    const t = monitor(["unreachable", "unreachable", "unreachable"], network);
    t.m.watch(satellite);
    await t.step(3);
    expect(t.kinds).toEqual(["linked", reason]);
    expect(() => t.m.assertUnlocked()).toThrow(SATELLITE_LOCK_TEXTS.other);
  });

  it("revoked holds through failures until a good probe", async () => {
    const t = monitor(["revoked", "unreachable", "unreachable", "unreachable", "ok"]);
    t.m.watch(satellite);
    await t.step(5);
    expect(t.kinds).toEqual(["linked", "revoked", "linked"]);
  });

  it("never probes twice at once, times a probe out at 2 s, and never watches a primary", async () => {
    const { rt, timers } = virtualTimers();
    let probes = 0;
    const m = new LockMonitor({ probe: () => (probes++, new Promise<ProbeResult>(() => undefined)), networkStatus: async () => "connected", timers });
    const stop = m.watch(satellite);
    rt.advance(3_000);
    rt.advance(1_000);
    expect(probes).toBe(1);
    rt.advance(1_000);
    await settle();
    rt.advance(3_000);
    expect(probes).toBe(2);
    stop();
    const primary = monitor(["unreachable", "unreachable", "unreachable"]);
    primary.m.watch({ ...satellite, role: "primary" });
    await primary.step(4);
    expect([primary.probes(), primary.kinds]).toEqual([0, ["linked"]]);
  });

  it("refuses every guarded operation while locked and passes the others", async () => {
    const t = monitor(["revoked"]);
    t.m.watch(satellite);
    await t.step(1);
    const calls: string[] = [];
    const member = (ops: readonly string[]) =>
      Object.fromEntries([...ops, "read"].map((op) => [op, async () => void calls.push(op)]));
    const services = withActionGuard(Object.fromEntries(Object.entries(GUARDED_OPERATIONS).map(([name, ops]) => [name, member(ops)])), t.m);
    for (const [name, ops] of Object.entries(GUARDED_OPERATIONS)) {
      const s = services[name] as Record<string, () => Promise<void>>;
      for (const op of ops) await expect(s[op]!(), `${name}.${op}`).rejects.toThrow(SatelliteLockedError);
      await s.read!();
    }
    expect(calls).toEqual(Object.keys(GUARDED_OPERATIONS).map(() => "read"));
  });
});

describe("takeover summary", () => {
  const day = { ...emptyBusinessDayState(), status: "open" as const, currentBusinessDayId: "bd-1", openedAt: "2026-01-05T06:30:00.000Z" };
  const check = (i: number, extra: Partial<CheckProjection> = {}): CheckProjection => ({
    checkId: `c${i}`, tableId: `t${i}`, checkNo: `${i}`, ownerId: null, customerName: null, customerId: null, channel: null,
    marketplaceOrderId: null, businessDayId: "bd-1", status: "open", lines: [], payments: [], subtotalKurus: 1000,
    paymentTotalKurus: 0, remainingKurus: 1000, giftTotalKurus: 0, discountTotalKurus: 0, lastEventAt: null, appliedEventIds: [],
    anomalyCodes: [], ...extra,
  });

  it("11 open checks show 8 rows and +3 hesap daha; payments are summed per method without reversals", () => {
    const pay = (method: string, amountKurus: number, reversed = false) => ({ paymentId: method + amountKurus, method, amountKurus, discountKurus: 0, reversed, sourceEventId: "e" });
    const checks = [
      ...Array.from({ length: 11 }, (_, i) => check(i)),
      check(20, { status: "closed", payments: [pay("cash", 500), pay("card", 700), pay("cash", 300, true)] }),
      check(21, { businessDayId: "bd-0" }),
    ];
    const s = buildTakeoverSummary(day, checks, (id) => (id === "t3" ? "Bahçe" : id === "t4" ? null : `Masa ${id.slice(1)}`), null);
    expect(s.openChecks).toHaveLength(11);
    expect(s.openTotalKurus).toBe(11_000);
    const v = summaryView(s, (d) => `${String(d.getUTCHours()).padStart(2, "0")}:${String(d.getUTCMinutes()).padStart(2, "0")}`);
    expect(v.reached).toBe("Bu oturumda ana kasaya hiç ulaşılamadı.");
    expect(v.day?.checks).toHaveLength(8);
    expect(v.day?.checks[0]).toEqual({ label: "4", remaining: "10,00 TL" });
    expect(v.day?.more).toBe("+3 hesap daha");
    expect(v.day?.opened).toBe("İş günü 06:30'de açıldı.");
    expect(v.day?.payments).toBe("Alınan ödemeler: Nakit 5,00 TL · Kart 7,00 TL");
  });

  it("without an open day says so", () => {
    expect(summaryView(buildTakeoverSummary(emptyBusinessDayState(), [check(1)], () => null, 0), () => "09:00").noDay).toBe("Bu cihazda açık iş günü yok.");
  });
});
