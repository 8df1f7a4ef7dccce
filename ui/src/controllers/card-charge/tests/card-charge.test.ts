import { describe, expect, it, vi } from "vitest";
import { virtualTimers } from "../../../testing/check-services";
import { CARD_CHARGE_TEXTS, CardChargeDialog, type CardChargeCallbacks, type TerminalCancelResult, type TerminalChargeResult } from "..";

const settle = () => new Promise((r) => setTimeout(r, 0));

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

/** A dialog whose terminal answers when the test says so; every charge's signal and order notice are kept. */
function dialog(cancelAnswer: () => Promise<TerminalCancelResult> = async () => ({ status: "cancelled" })) {
  const clock = virtualTimers();
  const charges: { answer: ReturnType<typeof deferred<TerminalChargeResult>>; signal: AbortSignal; order: (id: string) => void }[] = [];
  const calls: string[] = [];
  const callbacks: CardChargeCallbacks = {
    charge: (_r, order, signal) => {
      const answer = deferred<TerminalChargeResult>();
      charges.push({ answer, signal, order });
      return answer.promise;
    },
    cancelOrder: vi.fn(cancelAnswer),
    approved: (r) => void calls.push(`approved:${JSON.stringify(r)}`),
    bypass: (reason) => void calls.push(`bypass:${reason}`),
    cancel: () => void calls.push("cancel"),
    close: () => void calls.push("close"),
  };
  const d = new CardChargeDialog({ amountKurus: 12_345, tableLabel: "Masa 4" }, callbacks, {
    timers: clock.timers,
    describe: (e, context) => `${context}: ${(e as Error).message}`,
    terminalText: (c) => `metin:${c}`,
    log: { warn: () => undefined },
  });
  d.start();
  return { d, clock, charges, calls, callbacks, view: () => d.view.get() };
}

describe("card-charge dialog", () => {
  it("times out after 75 s without an answer: the charge is cancelled and the caller told through bypass", () => {
    const { clock, charges, calls, view } = dialog();
    expect(view()).toMatchObject({ chargeStatus: "pending", countdown: 75, cancelDisabled: true, amountText: "123,45 TL" });
    clock.advance(74_750);
    expect(view().countdown).toBe(1);
    expect(calls).toEqual([]);
    clock.advance(250);
    expect(calls).toEqual(["bypass:timeout", "close"]);
    expect(charges[0]!.signal.aborted).toBe(true);
    expect(clock.pending()).toBe(0);
  });

  it("enables İptal only once the terminal reports an order id", async () => {
    const { charges, view } = dialog();
    expect(view().cancelDisabled).toBe(true);
    charges[0]!.order("ord-1");
    expect(view()).toMatchObject({ cancelDisabled: false, pendingOrderId: "ord-1" });
  });

  it("a cancel that finds the charge completed on the terminal ends as an approval", async () => {
    const { d, charges, calls, view } = dialog(async () => ({ status: "race_closed_on_terminal", proof: { rrn: "42" } }));
    charges[0]!.order("ord-1");
    await d.cancel();
    expect(calls).toEqual([`approved:${JSON.stringify({ status: "approved", orderId: "ord-1", rrn: "42" })}`, "close"]);
    expect(view().chargeStatus).toBe("approved");
  });

  it.each([
    ["the terminal cannot tell", async (): Promise<TerminalCancelResult> => ({ status: "race_unknown", reason: "bağlantı yok" })],
    ["the cancel request fails", (): Promise<TerminalCancelResult> => Promise.reject(new Error("ağ hatası"))],
  ])("stays open with the warning when %s, until Anladım, Kapat", async (_, answer) => {
    const { d, charges, calls, view } = dialog(answer);
    charges[0]!.order("ord-1");
    await d.cancel();
    expect(view()).toMatchObject({ chargeStatus: "error", statusMessage: CARD_CHARGE_TEXTS.raceUnknown, requiresManualDismiss: true });
    expect(calls).toEqual([]);
    d.dismissUnknownRace();
    expect(calls).toEqual(["cancel", "close"]);
  });

  it("a declined card shows Kart reddedildi.; a retry charges again under the first deadline", async () => {
    const { d, clock, charges, calls, view } = dialog();
    clock.advance(60_000);
    charges[0]!.answer.resolve({ status: "declined", orderId: "ord-1" });
    await settle();
    expect(view()).toMatchObject({ chargeStatus: "declined", statusMessage: "Kart reddedildi.", pendingOrderId: "ord-1" });
    d.retry();
    expect(charges).toHaveLength(2);
    expect(view().chargeStatus).toBe("pending");
    clock.advance(15_000);
    expect(calls).toEqual(["bypass:timeout", "close"]);
  });

  it("an error answer names the terminal's reason; dispose cancels the running charge", async () => {
    const { d, charges, clock, view } = dialog();
    charges[0]!.answer.resolve({ status: "error", reason: "inpos_disabled" });
    await settle();
    expect(view()).toMatchObject({ chargeStatus: "error", statusMessage: "Hata: metin:inpos_disabled" });
    d.retry();
    d.dispose();
    expect(charges[1]!.signal.aborted).toBe(true);
    expect(clock.pending()).toBe(0);
  });
});
