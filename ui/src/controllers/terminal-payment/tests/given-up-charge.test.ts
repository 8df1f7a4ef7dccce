// A card charge the dialog gives up on (its 75 s time-out, the cashier's cancel) is settled at once, not at the next
// start: the real dialog, queue, charge, journal and reconciliation over the in-memory service, on virtual time.
import { describe, expect, it } from "vitest";
import { TerminalPaymentUi, type CancelAnswer, type PaymentResult } from "..";
import { CardChargeDialog } from "../../card-charge";
import type { ReconcileSummary, Settlement } from "../../../services/terminal-charge";
import { chargeRequest, settleOnVirtualTime, terminalRig } from "../../../testing/terminal-fixtures";

const READ_MS = 10_000;
const tick = () => new Promise<void>((resolve) => setImmediate(resolve));

/** The queue over the real charge; each read of the order takes 10 s, so the dialog's deadline comes first. */
function givenUpRig(statusAt: (read: number) => string | Error, deleteFails: boolean) {
  const rig = terminalRig();
  rig.fake.statusAt = (n) => (n === 0 ? "OPEN" : statusAt(n));
  if (deleteFails) rig.fake.deleteFailure = new Error("silinemedi");
  const read = rig.fake.getOrderById.bind(rig.fake);
  rig.fake.getOrderById = (...args) => new Promise((resolve, reject) => void rig.timers.after(() => void read(...args).then(resolve, reject), READ_MS));
  const recorded: Settlement[] = [];
  rig.reconciliation!.setApprovedChargeRecorder(async (s) => (recorded.push(s), { ok: true }));
  const summaries: ReconcileSummary[] = [];
  let dialog: CardChargeDialog | null = null;
  const ui = new TerminalPaymentUi({
    terminal: {
      charge: (request, created, signal) => rig.charge.charge(request as never, created, signal) as Promise<PaymentResult>,
      cancel: (orderId) => rig.charge.cancel(orderId) as Promise<CancelAnswer>,
      settle: async (request, answer) => void summaries.push(await rig.reconciliation!.settleGivenUp(String(request.idempotencyKey), answer)),
    },
    updateDevice: async () => undefined,
    show: (request, callbacks) => {
      dialog = new CardChargeDialog(request, callbacks, { timers: rig.timers, describe: (e) => String(e), terminalText: (c) => c, log: { warn: () => undefined } });
      dialog.start();
    },
    hide: () => void (dialog = null),
    nowMs: () => rig.timers.nowMs(),
    describe: (e) => (e instanceof Error ? e.message : String(e)),
    log: { warn: () => undefined },
  });
  const state = async () => {
    const pending = await rig.journal!.listPending("terminal-charge");
    return pending.length > 0 ? "pending" : "settled";
  };
  /** Virtual time runs until the condition holds (a bounded wait: a fault fails the test's expectations). */
  const until = (done: () => boolean) => settleOnVirtualTime(rig.rt, (async () => { for (let i = 0; i < 20_000 && !done(); i++) await tick(); })());
  return { rig, ui, recorded, summaries, dialog: () => dialog, state, until };
}

describe("a charge the dialog gives up on", () => {
  it("is settled at once after the time-out: not charged resolves it, charged just before becomes the payment, unknown stays pending", async () => {
    // Reads end at 12 s, 24 s … 72 s; the 7th is under way at the deadline (75 s), the 8th is the cancel's own.
    const cases: [string, (n: number) => string | Error, boolean, string, number, number][] = [
      ["not charged", () => "OPEN", false, "settled", 0, 0],
      ["charged just before the cancel", (n) => (n >= 7 ? "PROCESSED" : "OPEN"), true, "settled", 1, 1],
      ["unknown outcome", (n) => (n >= 8 ? new Error("ağ yok") : "OPEN"), true, "pending", 0, 0],
    ];
    for (const [name, statusAt, deleteFails, journal, payments, noted] of cases) {
      const r = givenUpRig(statusAt, deleteFails);
      const answer = await settleOnVirtualTime(r.rig.rt, r.ui.enqueue("user")({ ...chargeRequest() }));
      expect(answer, name).toEqual({ status: "error", reason: "timeout" });
      await r.until(() => r.summaries.length > 0);
      expect(r.rig.fake.count("deleteOrder"), name).toBe(1);
      expect(await r.state(), name).toBe(journal);
      expect(r.recorded.map((s) => s.attemptId), name).toEqual(payments ? ["att-1"] : []);
      expect(r.summaries[0]!.resolved, name).toBe(noted);
      expect(r.summaries[0]!.stillPending, name).toBe(journal === "pending" ? 1 : 0);
      if (journal === "pending") {
        // The next reconciliation finds the card taken after all and writes it once.
        r.rig.fake.statusAt = () => "APPROVED";
        const later = await settleOnVirtualTime(r.rig.rt, r.rig.reconciliation!.reconcilePendingCharges());
        expect(later.resolved, name).toBe(1);
        expect(r.recorded.map((s) => s.attemptId), name).toEqual(["att-1"]);
      }
    }
  });

  it("is settled at once after the cashier's cancel, with the dialog's own cancel asked once", async () => {
    const cases: [string, (n: number) => string | Error, boolean, object, string][] = [
      ["not charged", () => "OPEN", false, { status: "error", reason: "cancelled_by_staff" }, "settled"],
      // The terminal took the card as the cancel went out: the dialog's approval carries it to the caller.
      ["charged just before the cancel", (n) => (n >= 3 ? "PROCESSED" : "OPEN"), true, { status: "approved", orderId: "ord-1", terminalRef: "R-77" }, "pending"],
      ["unknown outcome", (n) => (n >= 3 ? new Error("ağ yok") : "OPEN"), true, { status: "error", reason: "cancelled_by_staff" }, "pending"],
    ];
    for (const [name, statusAt, deleteFails, expected, journal] of cases) {
      const r = givenUpRig(statusAt, deleteFails);
      const paying = r.ui.enqueue("user")({ ...chargeRequest() });
      // 30 s in: the order is known and the third read is under way.
      const start = r.rig.timers.nowMs();
      await r.until(() => r.rig.timers.nowMs() >= start + 30_000);
      expect(r.dialog()!.view.get().pendingOrderId, name).toBe("ord-1");
      void r.dialog()!.cancel();
      await r.until(() => r.dialog()?.view.get().chargeStatus !== "pending");
      if (r.dialog()?.view.get().requiresManualDismiss) r.dialog()!.dismissUnknownRace();
      expect(await settleOnVirtualTime(r.rig.rt, paying), name).toMatchObject(expected);
      // The charge ends once its read is back; the settling follows it.
      const after = r.rig.timers.nowMs();
      await r.until(() => r.rig.timers.nowMs() >= after + 2 * READ_MS);
      expect(r.rig.fake.count("deleteOrder"), name).toBe(1);
      expect(await r.state(), name).toBe(journal);
      // The caller writes an approved card itself; nothing here writes it a second time.
      expect(r.recorded, name).toEqual([]);
    }
  });
});
