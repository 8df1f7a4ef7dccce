import { describe, expect, it } from "vitest";
import { checkServices, item, masa } from "../../../testing/check-services";
import { chargeRequest, settleOnVirtualTime, terminalRig } from "../../../testing/terminal-fixtures";
import { reconciliationNotice, type RecorderResult } from "..";

type Rig = ReturnType<typeof terminalRig>;
const KIND = "terminal-charge" as const;
const settlement = (attemptId: string) => chargeRequest(attemptId).settlement;

async function journal(rig: Rig, attemptId: string, payload: Record<string, unknown>) {
  const key = `check-1:${attemptId}`;
  await rig.journal!.record(KIND, key, { checkId: "check-1", businessDayId: "bd-1", amountKurus: 28000, tableLabel: "Masa 7", settlement: settlement(attemptId), ...payload }, rig.rt.clock.nowIso());
  return key;
}
const statusOf = async (rig: Rig) => {
  const docs = await (rig.journal as unknown as { db: { allDocs(o: object): Promise<{ rows: { doc: { idempotencyKey: string; status: string; lastError?: string } }[] }> } }).db.allDocs({ include_docs: true });
  return Object.fromEntries(docs.rows.map((r) => [r.doc.idempotencyKey.split(":")[1], r.doc.status === "failed" ? `failed:${r.doc.lastError}` : r.doc.status]));
};

describe("terminal reconciliation", () => {
  it("a journal entry without an order is left alone for 5 minutes, then fails as a crash before the order", async () => {
    const rig = terminalRig();
    await journal(rig, "crash", {});
    rig.rt.advance(4 * 60_000);
    expect(await rig.reconciliation!.reconcilePendingCharges()).toEqual({ resolved: 0, stillPending: 0, unrecorded: [], overpaid: [] });
    expect(await statusOf(rig)).toEqual({ crash: "pending" });
    rig.rt.advance(61_000);
    await rig.reconciliation!.reconcilePendingCharges();
    expect(await statusOf(rig)).toEqual({ crash: "failed:process_crashed_before_order_created" });
  });

  it("settles each entry by what the terminal says of its order", async () => {
    const rig = terminalRig();
    const statuses: Record<string, string | Error> = { "ord-1": "DECLINED", "ord-2": "OPEN", "ord-3": "APPROVED", "ord-4": "APPROVED", "ord-5": "APPROVED", "ord-6": "APPROVED", "ord-7": "APPROVED" };
    for (let i = 1; i <= 7; i++) await rig.fake.addOrder("", "", {} as never, `k${i}`);
    rig.fake.getOrderById = async (_u, _t, id) => {
      if (id === "ord-gone") throw Object.assign(new Error("yok"), { status: 404 });
      const s = statusOf_(id);
      if (s instanceof Error) throw s;
      return { id, status: s, totalAmount: 300 };
    };
    const statusOf_ = (id: string) => statuses[id]!;
    await journal(rig, "declined", { orderId: "ord-1" });
    await journal(rig, "open", { orderId: "ord-2" });
    await journal(rig, "gone", { orderId: "ord-gone" });
    await journal(rig, "ok", { orderId: "ord-3" });
    await journal(rig, "over", { orderId: "ord-4", tableLabel: "Masa 9" });
    await journal(rig, "closed", { orderId: "ord-5", amountKurus: undefined });
    await journal(rig, "nocontext", { orderId: "ord-6", settlement: undefined });
    await journal(rig, "writefail", { orderId: "ord-7" });
    const written: string[] = [];
    rig.reconciliation!.setApprovedChargeRecorder(async (s): Promise<RecorderResult> => {
      written.push(s.attemptId);
      if (s.attemptId === "over") return { ok: true, overpaid: "exceeds_remaining" };
      if (s.attemptId === "closed") return { ok: false, reason: "business_day_closed" };
      if (s.attemptId === "writefail") throw new Error("disk dolu");
      return { ok: true };
    });
    const summary = await rig.reconciliation!.reconcilePendingCharges();
    expect(summary).toEqual({
      resolved: 2,
      stillPending: 2,
      unrecorded: [
        { tableLabel: "Masa 7", amountKurus: 30000, reason: "business_day_closed" },
        { tableLabel: "Masa 7", amountKurus: 28000, reason: "no_context" },
      ],
      overpaid: [{ tableLabel: "Masa 9", amountKurus: 28000, reason: "exceeds_remaining" }],
    });
    expect(await statusOf(rig)).toEqual({
      declined: "failed:terminal_declined:declined",
      open: "pending",
      gone: "failed:order_not_found_on_terminal",
      ok: "resolved",
      over: "resolved",
      closed: "failed:approved_business_day_closed",
      nocontext: "failed:approved_without_settlement_context",
      writefail: "pending",
    });
    expect(written.sort()).toEqual(["closed", "ok", "over", "writefail"]);
    expect(rig.warnings).toContain("[reconcilePendingCharges] onaylı ödeme yazılamadı");
    expect(reconciliationNotice(summary)).toEqual({
      note: "2 kart işlemi doğrulanamadı; terminalden kontrol edin.",
      banner:
        "Terminalde onaylanmış 2 ödeme adisyona işlenemedi: Masa 7 300,00 TL (iş günü kapanmış), Masa 7 280,00 TL. Adisyonu kontrol edin. " +
        "Masa 9: terminalde onaylanan 280,00 TL kart ödemesi hesaba kalan tutarın üzerinde işlendi — fazla tahsilat; iade gerekebilir.",
    });
  });

  it("keeps approved entries pending without a recorder or a connection, and labels a day's open charges", async () => {
    const rig = terminalRig({ password: null });
    await journal(rig, "a", { orderId: "ord-1" });
    await rig.journal!.record(KIND, "check-2:b", { checkId: "check-2", businessDayId: "bd-1", amountKurus: 1500 }, rig.rt.clock.nowIso());
    await rig.journal!.record(KIND, "check-3:c", { checkId: "check-3", businessDayId: "bd-0" }, rig.rt.clock.nowIso());
    await rig.journal!.record(KIND, "loose", { orderId: "o-9" }, rig.rt.clock.nowIso());
    await rig.journal!.record(KIND, "looser", {}, rig.rt.clock.nowIso());
    expect((await rig.reconciliation!.reconcilePendingCharges()).stillPending).toBe(2);
    expect(await rig.reconciliation!.listPendingChargesForDay("bd-1")).toEqual(["Masa 7 (280,00 TL)", "#check-2 (15,00 TL)", "loose"]);
  });

  it("an approved charge whose payment write was lost is recorded on its check once", async () => {
    const rig = terminalRig();
    const road = checkServices();
    const open = await road.orderEntry.confirmOrder(masa("t7", "Masa 7"), null, [item("Adana", 28000)], "ali", "att-open-1");
    expect(open.ok).toBe(true);
    const checkId = (await road.raw.listAll())[0]!.aggregateId;
    const req = chargeRequest("att-pay-1", { checkId, idempotencyKey: `${checkId}:att-pay-1`, settlement: { ...settlement("att-pay-1"), checkId } });
    road.state.dayId = "bd-1";
    expect(await settleOnVirtualTime(rig.rt, rig.charge.charge(req))).toMatchObject({ status: "approved" });
    // the register stopped before the payment was written
    rig.reconciliation!.setApprovedChargeRecorder((s) => road.checkout.recordReconciledCardPayment(s));
    expect(await rig.reconciliation!.reconcilePendingCharges()).toMatchObject({ resolved: 1, stillPending: 0 });
    expect(await rig.reconciliation!.reconcilePendingCharges()).toMatchObject({ resolved: 0 });
    const payments = (await road.eventsOf(checkId)).filter((e) => e.eventType === "payment_recorded");
    expect(payments.map((e) => [e.operationId, (e.payload as { method: string }).method, (e.payload as { amount: number }).amount])).toEqual([["att-pay-1-pay", "card", 28000]]);
  });
});
