import { describe, expect, it, vi } from "vitest";
import type { ProjectedLine } from "../../../domain/check/projection-types";
import { OrderEntryUi } from "../order-entry-ui";
import { ORDER_ENTRY_TEXTS } from "../texts";
import { check, harness, item, table } from "./entry-harness";


describe("order-entry controller", () => {
  it("the table step begins at the tap, before the rights check resolves", async () => {
    const h = harness();
    const seen: string[] = [];
    h.d.mark = (name) => void seen.push(`mark ${name}`);
    const gate = h.d.gate.requireGate;
    h.d.gate = { requireGate: async (r, proceed) => (seen.push("gate"), gate(r, () => (seen.push("opened"), proceed({ id: "u", name: "Ali" })))) };
    await new OrderEntryUi(h.d).openTable(table);
    expect(seen).toEqual(["mark table-open", "gate", "opened"]);
  });

  it("opens the table's workable check of the open day and a new attempt id each time", async () => {
    const h = harness();
    h.projections.set([check({ checkId: "old", businessDayId: "d0" }), check({ checkId: "c1" }), check({ checkId: "shut", status: "closed" })]);
    await h.ui.openTable(table);
    expect([h.ui.projection.get()?.checkId, h.ui.attemptId, h.views.at(-1)]).toEqual(["c1", "u1", "order-entry"]);
    await h.ui.openTable(table);
    expect(h.ui.attemptId).toBe("u2");
  });

  it("with order slips not printed automatically, the send says so and how to print, and \"Yazdır\" prints the slips first", async () => {
    const h = harness({ sendNote: ' Mutfağa gönderildi; sipariş fişi yazdırılmadı. "Yazdır"a basın.', slips: "Sipariş fişi 1 yazıcıya gönderildi." });
    await h.ui.openTable(table);
    await h.ui.confirmOrder([item], "");
    expect(h.notes.at(-1)).toBe('Masa 1 masasına sipariş girildi (10,00 TL). Mutfağa gönderildi; sipariş fişi yazdırılmadı. "Yazdır"a basın.');
    h.projections.set([check()]);
    await h.ui.openTable(table);
    await h.ui.printCheck();
    expect([h.notes.at(-1), vi.mocked(h.d.printCheck).mock.calls.length]).toEqual(["Sipariş fişi 1 yazıcıya gönderildi.", 0]);
  });

  it("\"Yazdır\" prints the check once no slip is due", async () => {
    const h = harness();
    h.projections.set([check()]);
    await h.ui.openTable(table);
    await h.ui.printCheck();
    expect([h.notes.at(-1), vi.mocked(h.d.printCheck).mock.calls.length]).toEqual(["Hesap yazıcıya gönderildi.", 1]);
  });

  it("every way out of a cart with unsent lines asks the one question first; an empty cart goes at once", async () => {
    const h = harness();
    let cart = 2;
    const untrack = h.ui.trackCart(() => cart);
    const went: string[] = [];
    h.ui.leaveThen(() => went.push("nav"));
    expect([went, h.ui.leaveQuestion.get()?.count]).toEqual([[], 2]);
    h.ui.cancelLeave();
    h.ui.leaveThen(() => went.push("logout"));
    h.ui.leaveQuestion.get()!.proceed();
    expect([went, h.ui.leaveQuestion.get()]).toEqual([["logout"], null]);
    cart = 0;
    h.ui.leaveThen(() => went.push("empty"));
    untrack();
    cart = 3;
    h.ui.leaveThen(() => went.push("screen gone"));
    expect(went).toEqual(["logout", "empty", "screen gone"]);
  });

  it("a send reuses the screen's attempt id and returns to the dashboard", async () => {
    const h = harness();
    await h.ui.openTable(table);
    expect(await h.ui.confirmOrder([item], "")).toBe(true);
    expect(vi.mocked(h.d.orders.confirmOrder).mock.calls[0]!.slice(3, 5)).toEqual(["Ali", "u1"]);
    expect([h.views.at(-1), h.ui.table.get()]).toEqual(["dashboard", null]);
  });

  it("returns to the dashboard once the sent order is on its way, and stays put when another table was opened meanwhile", async () => {
    const h = harness();
    const waits: (() => void)[] = [];
    h.d.pushed = () => new Promise<void>((r) => void waits.push(r));
    await h.ui.openTable(table);
    // The cart is let go once written, not when the wait ends: its lines are not shown twice meanwhile.
    let written = false;
    const sent = h.ui.confirmOrder([item], "", { onWritten: () => void (written = true) });
    await vi.waitFor(() => expect(waits).toHaveLength(1));
    expect([h.views.at(-1), h.ui.table.get()?._id, h.ui.submitting.get(), written]).toEqual(["order-entry", "t1", true, true]);
    waits[0]!();
    expect(await sent).toBe(true);
    expect([h.views.at(-1), h.ui.table.get()]).toEqual(["dashboard", null]);

    await h.ui.openTable(table);
    const again = h.ui.confirmOrder([item], "");
    await vi.waitFor(() => expect(waits).toHaveLength(2));
    await h.ui.openTable({ _id: "t2", name: "Masa 2" });
    waits[1]!();
    expect(await again).toBe(true);
    expect([h.views.at(-1), h.ui.table.get()?._id]).toEqual(["order-entry", "t2"]);
  });

  it("pay after a send opens payment on the new check, or notes a slow replica", async () => {
    const fast = harness({ wait: check({ checkId: "check-new" }) });
    await fast.ui.openTable(table);
    await fast.ui.confirmOrder([item], "", { payAfter: true });
    expect(fast.paid.map((p) => p.checkId)).toEqual(["check-new"]);
    expect(vi.mocked(fast.d.waitForCheckProjection).mock.calls[0]).toEqual(["check-new", 10_000]);
    const slow = harness({ wait: null });
    await slow.ui.openTable(table);
    await slow.ui.confirmOrder([item], "", { payAfter: true });
    expect(slow.paid).toEqual([]);
    expect(slow.notes.at(-1)).toBe("Sipariş gönderildi; hesap henüz görünmedi. Ödemeyi Hesaplar sekmesinden açın.");
    expect(slow.views.at(-1)).toBe("dashboard");
  });

  it("a failed send keeps the table and its attempt id for the retry", async () => {
    const h = harness();
    vi.mocked(h.d.orders.confirmOrder).mockResolvedValueOnce({ ok: false, message: "Açık iş günü yok" });
    await h.ui.openTable(table);
    expect(await h.ui.confirmOrder([item], "")).toBe(false);
    expect([h.ui.table.get()?._id, h.ui.attemptId, h.failures]).toEqual(["t1", "u1", ["Açık iş günü yok"]]);
    expect(h.notes).toEqual([]);
  });

  it("voids and gifts a line with their ids and notes; without a day nothing is written", async () => {
    const h = harness();
    const line = { lineId: "l-sent", sourceEventId: "check-event:a-line-0", productNameSnapshot: "Adana", activeQuantity: 2 } as ProjectedLine;
    h.projections.set([check()]);
    await h.ui.openTable(table);
    await h.ui.voidLine(line, 1, "Zayi", true);
    await h.ui.giftLine(line, 1, "Telafi");
    expect(vi.mocked(h.d.lineAction.voidLine).mock.calls[0]![0]).toMatchObject({ operationId: "void-u2", quantity: 1, reason: "Zayi", prepared: true, actorId: "Ali" });
    expect(vi.mocked(h.d.lineAction.giftLine).mock.calls[0]![0]).toMatchObject({ operationId: "gift-u3", approvedBy: "Ali" });
    expect(h.notes).toEqual(["Adana iptal edildi.", "Adana ikram edildi."]);
    expect(h.ui.sentToKitchen(line)).toBe(true);
    h.projections.set([check({ businessDayId: null })]);
    await h.ui.voidLine(line, 1, "Zayi");
    expect(h.notes.at(-1)).toBe("Satır iptal edilemedi: aktif iş günü bulunamadı.");
    h.projections.set([check()]);
    vi.mocked(h.d.lineAction.voidLine).mockRejectedValueOnce(new Error("Sunucu yanıt vermedi"));
    await h.ui.voidLine(line, 1, "Zayi");
    expect(h.notes.at(-1)).toBe(`${ORDER_ENTRY_TEXTS.voidFailed}: Sunucu yanıt vermedi`);
  });
});
