import { describe, expect, it } from "vitest";
import { TerminalPaymentUi, type DialogCallbacks, type PaymentResult } from "..";

function queueRig() {
  const shown: { amount: number; callbacks: DialogCallbacks }[] = [];
  let hidden = 0;
  const cancelled: string[] = [];
  const warnings: string[] = [];
  const ui = new TerminalPaymentUi({
    terminal: {
      charge: async (_r, created) => {
        created("ord-9");
        return new Promise<PaymentResult>(() => undefined);
      },
      cancel: async (id) => (cancelled.push(id), { status: "race_pending" }),
      settle: async () => undefined,
    },
    updateDevice: async () => {
      throw new Error("disk dolu");
    },
    show: (request, callbacks) => void shown.push({ amount: request.amountKurus, callbacks }),
    hide: () => void hidden++,
    nowMs: () => 1_767_000_000_000,
    describe: (e) => (e as Error).message,
    log: { warn: (t) => void warnings.push(t) },
  });
  return { ui, shown, cancelled, warnings, hidden: () => hidden };
}

describe("terminal payment queue", () => {
  it("puts a cashier's request first behind a started one and a simulated one last", async () => {
    const rig = queueRig();
    const sim = rig.ui.enqueue("simulator");
    const user = rig.ui.enqueue("user");
    const answers: PaymentResult[] = [];
    void sim({ amountKurus: 100 }).then((r) => answers.push(r));
    const first = rig.shown[0]!;
    void rig.ui.charge(rig.ui.queue.get()[0]!.request, () => undefined, new AbortController().signal);
    void user({ amountKurus: 200 }).then((r) => answers.push(r));
    void user({ amountKurus: 300 }).then((r) => answers.push(r));
    expect(rig.ui.queue.get().map((e) => [e.origin, e.request.amountKurus, e.started])).toEqual([
      ["simulator", 100, true], ["user", 300, false], ["user", 200, false],
    ]);
    rig.ui.bypass("user");
    first.callbacks.close();
    await Promise.resolve();
    expect(answers).toEqual([{ status: "approved", orderId: "manual-bypass-1767000000000", proof: { terminalRef: "Manuel Onay (Bypass)" }, terminalRef: "Manuel Onay (Bypass)" }]);
    expect(rig.shown.map((s) => s.amount)).toEqual([100, 300]);
    rig.ui.cancel();
    await Promise.resolve();
    expect(answers[1]).toEqual({ status: "error", reason: "cancelled_by_staff" });
  });

  it("ends every waiting request at the session's end and cancels the created order", async () => {
    const rig = queueRig();
    const pay = rig.ui.enqueue("user");
    const a = pay({ amountKurus: 100 });
    const b = pay({ amountKurus: 200 });
    void rig.ui.charge(rig.ui.queue.get()[0]!.request, () => undefined, new AbortController().signal);
    rig.ui.cancelAll("session_ended");
    expect(await a).toEqual({ status: "error", reason: "session_ended" });
    expect(await b).toEqual({ status: "error", reason: "session_ended" });
    expect(rig.cancelled).toEqual(["ord-9"]);
    expect(rig.ui.queue.get()).toEqual([]);
    expect(rig.hidden()).toBe(1);
    await Promise.resolve();
    expect(rig.warnings).toEqual(["[cancelAll] terminal iptali doğrulanamadı:"]);
    expect(await rig.ui.updateDevice("A", { alias: "x" })).toEqual({ ok: false, message: "Cihaz güncellenemedi: disk dolu" });
  });
});
