import { describe, expect, it, vi } from "vitest";
import type { LockState } from "../../../services/satellite-lock";
import { Observable } from "../../../shared/observable";
import { virtualTimers } from "../../../testing/memory-gateway";
import { SatelliteLockUi, type SatelliteLockPorts, type TakeoverAnswer } from "..";

const UNREACHABLE: LockState = { kind: "locked", reason: "primary-unreachable" };

function harness(o: { answer?: TakeoverAnswer; expected?: number | null } = {}) {
  const link = new Observable<LockState>(UNREACHABLE);
  const internet = new Observable(true);
  const { rt, timers } = virtualTimers();
  const calls = { takeOver: [] as [string, unknown][], rejoins: 0 };
  let finish: ((a: TakeoverAnswer) => void) | null = null;
  const ports: SatelliteLockPorts<string> = {
    link,
    internetReachable: internet,
    summary: () => "Bu cihazda açık iş günü yok.",
    prepareExpectedGeneration: async () => o.expected,
    takeOver: (pin, options) => {
      calls.takeOver.push([pin, options]);
      return o.answer ? Promise.resolve(o.answer) : new Promise((r) => (finish = r));
    },
    continueWithAccount: async () => undefined,
    rejoin: async () => void calls.rejoins++,
    rePair: async () => undefined,
    warn: vi.fn(),
    timers,
  };
  return { ui: new SatelliteLockUi(ports), link, internet, rt, calls, finish: (a: TakeoverAnswer) => finish?.(a) };
}

describe("the satellite lock's takeover dialog", () => {
  it("announces the takeover against the generation prepared when the dialog opened, and closes once it is done", async () => {
    const h = harness({ expected: 4 });
    h.ui.openTakeover();
    expect([h.ui.takeoverOpen.get(), h.ui.summary.get()]).toEqual([true, "Bu cihazda açık iş günü yok."]);
    const confirming = h.ui.confirmTakeover("1357");
    await Promise.resolve();
    await Promise.resolve();
    expect(h.ui.takeoverBusy.get()).toBe(true);
    h.finish({ ok: true });
    await confirming;
    expect(h.calls.takeOver).toEqual([["1357", { expectedHubGeneration: 4 }]]);
    expect([h.ui.takeoverOpen.get(), h.ui.takeoverBusy.get()]).toEqual([false, false]);
  });

  it("a refusal stays in the dialog with its text; one needing an account says so; a conflict rejoins at once", async () => {
    const refused = harness({ answer: { ok: false, message: "Yetkisiz şifre" } });
    refused.ui.openTakeover();
    await refused.ui.confirmTakeover("0000");
    expect([refused.ui.takeoverOpen.get(), refused.ui.takeoverError.get(), refused.ui.accountRequired.get()]).toEqual([true, "Yetkisiz şifre", false]);

    const account = harness({ answer: { ok: false, message: "Hesapla girin", needsAccount: true } });
    account.ui.openTakeover();
    await account.ui.confirmTakeover("1357");
    expect(account.ui.accountRequired.get()).toBe(true);

    const conflict = harness({ answer: { ok: false, message: "başka bir cihaza devredildi", conflict: true } });
    conflict.ui.openTakeover();
    await conflict.ui.confirmTakeover("1357");
    expect(conflict.calls.rejoins).toBe(1);
  });

  it("is offered only while the primary is unreachable with the internet up, and closes when the link moves on", () => {
    const h = harness();
    h.internet.set(false);
    h.ui.openTakeover();
    expect(h.ui.takeoverOpen.get()).toBe(false);
    h.internet.set(true);
    h.ui.openTakeover();
    h.link.set({ kind: "linked" });
    expect([h.ui.takeoverOpen.get(), h.ui.offers.get().canTakeOver]).toEqual([false, false]);
  });

  it("rejoins every 10 s while the primary is unreachable, but not while the dialog is open", async () => {
    const h = harness();
    h.rt.advance(10_000);
    await Promise.resolve();
    expect(h.calls.rejoins).toBe(1);
    h.ui.openTakeover();
    h.rt.advance(20_000);
    await Promise.resolve();
    expect(h.calls.rejoins).toBe(1);
    h.ui.cancelTakeover();
    h.link.set({ kind: "linked" });
    h.rt.advance(10_000);
    await Promise.resolve();
    expect(h.calls.rejoins).toBe(1);
  });
});
