import { createHash } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import { checkServices } from "../../../testing/check-services";
import { MenuOrders, MenuPaymentReceiptFlow, StaffNotifications, approvalId, cashAttemptId, type MenuOrdersDeps, type QrOrder } from "..";


const digest = { sha256Hex: (t: string) => createHash("sha256").update(t, "utf8").digest("hex") };
const item = (lineId: string, productId: string, over: Partial<QrOrder["items"][number]> = {}) =>
  ({ lineId, productId, name: productId, priceKurus: 5000, quantity: 1, note: "", extras: [], specName: "", ...over });
const products = [
  { _id: "p-kofte", name: "Köfte", status: 1, tax_value: 10, specifies: [{ spec_name: "Büyük" }], extras: [{ extra_name: "Peynir" }] },
  { _id: "p-kola", name: "Kola", status: 1, tax_value: 10 },
  { _id: "p-bitti", name: "Künefe", status: 0 },
];

async function harness() {
  const c = checkServices();
  const docs = new Map<string, Record<string, unknown> & { _id: string }>();
  const failWrites = { orders: 0 };
  const pending = { record: vi.fn(async () => undefined), listPending: vi.fn(async () => [] as never[]), resolve: vi.fn(async () => undefined), fail: vi.fn(async () => undefined), attachDetail: vi.fn(async () => undefined) };
  const d: MenuOrdersDeps = {
    getDoc: async (_c, id) => docs.get(id) ?? null,
    changeDoc: async (coll, id, fn) => {
      if (coll === "orders" && failWrites.orders > 0) {
        failWrites.orders--;
        return { masterWrite: { ok: false, error: "ana yazılamadı" }, localWrite: { ok: true } };
      }
      const next = fn(docs.get(id)!);
      if (next !== false) docs.set(id, next as never);
      return { masterWrite: { ok: true }, localWrite: { ok: true } };
    },
    catalogue: async () => ({ products, overrides: [], tables: [{ _id: "t-b3", name: "Bahçe 3" }] }),
    events: c.deps.events,
    openDayId: async () => c.state.dayId,
    checkout: c.checkout,
    printReceipt: async () => ({ ok: true, note: "" }),
    pending,
    digest,
    terminalId: () => "kasa-1",
    uuid: () => "u",
    nowIso: () => "2026-03-31T19:00:00.000Z",
    warn: () => undefined,
  };
  // The guest's check, opened by the QR flow on Bahçe 3.
  const opened = await c.orderEntry.confirmOrder({ _id: "t-b3", name: "Bahçe 3" }, null, [{ id: "p-kola", name: "Kola", priceKurus: 3000, tax_value: 10 }], "qr-menu", "qrcheck-open1", null, { channel: "table", checkId: "check-qr-1" });
  if (!opened.ok) throw new Error(opened.message);
  const put = (o: QrOrder) => (docs.set(o._id, o as never), o);
  return { c, d, docs, pending, failWrites, put, menu: new MenuOrders(d), staff: new StaffNotifications(d) };
}
const order = (id: string, items: QrOrder["items"], status = "WAITING"): QrOrder => ({ _id: id, checkId: "check-qr-1", participantId: "p-2", user: { id: "u-2", name: "Deniz" }, items, status });

describe("approving a QR order", () => {
  it.each([
    [[item("q1", "p-kola"), item("q2", "p-bitti")], "Ürün tükendi / satışta değil (Künefe) — sipariş onaylanamadı."],
    [[item("q1", "p-yok")], "Ürün bulunamadı (p-yok) — sipariş onaylanamadı."],
    [[item("q1", "p-kofte")], "Ürün seçeneği seçilmemiş (Köfte) — sipariş onaylanamadı."],
    [[item("q1", "p-kofte", { specName: "Dev" })], "Ürün seçeneği bulunamadı (Köfte: Dev) — sipariş onaylanamadı."],
    [[item("q1", "p-kofte", { specName: "Büyük", extras: [{ name: "Sucuk", priceKurus: 100 }] })], "Ürün ekstrası bulunamadı (Köfte: Sucuk) — sipariş onaylanamadı."],
    [[item("q1", "p-kola", { priceKurus: 12.5 })], "Sipariş fiyatı geçersiz (Kola) — sipariş onaylanamadı."],
  ])("refuses %j with its text and writes nothing", async (items, text) => {
    const h = await harness();
    const before = (await h.c.eventsOf("check-qr-1")).length;
    expect(await h.menu.approveOrder(h.put(order("o-1", items)))).toBe(text);
    expect((await h.c.eventsOf("check-qr-1")).length).toBe(before);
  });

  it("writes each item as a line under its rorir id; after a failed status write, approving again adds no line twice", async () => {
    const h = await harness();
    const o = h.put(order("o-1", [item("q1", "p-kofte", { specName: "Büyük", extras: [{ name: "Peynir", priceKurus: 500 }, { name: "Peynir", priceKurus: 500 }] }), item("q2", "p-kola", { quantity: 2 })]));
    h.failWrites.orders = 1;
    expect(await h.menu.approveOrder(o)).toBe("Kalemler adisyona eklendi ancak sipariş durumu güncellenemedi — lütfen yeniden deneyin.");
    expect(await h.menu.approveOrder(o)).toBe("Sipariş onaylandı — 2 kalem adisyona eklendi. Mutfağa gönderiliyor.");
    const lines = (await h.c.eventsOf("check-qr-1")).filter((e) => e.operationId.startsWith("rorir"));
    expect(lines.map((e) => [e.operationId, (e.payload as { productNameSnapshot?: string }).productNameSnapshot, e.actorId])).toEqual([
      [approvalId("o-1", "q1", digest), "Köfte Büyük", "p-2"],
      [approvalId("o-1", "q2", digest), "Kola", "p-2"],
    ]);
    expect((lines[0]!.payload as { extras: unknown[] }).extras).toEqual([{ name: "Peynir", price: 500 }]);
    expect(h.docs.get("o-1")!.status).toBe("APPROVED");
    expect(await h.menu.approveOrder(h.docs.get("o-1") as unknown as QrOrder)).toBe('Sipariş zaten "APPROVED" durumunda — onaylanamaz.');
  });
});

describe("closing a failed online payment as cash", () => {
  it("records cash under the pcash id and leaves a partly paid line unpaid", async () => {
    const h = await harness();
    const o = h.put(order("o-2", [item("q1", "p-kola", { quantity: 3, priceKurus: 1000 }), item("q2", "p-kola", { priceKurus: 2000 })]));
    await h.menu.approveOrder(o);
    const intent = { _id: "intent-1", checkId: "check-qr-1", participantId: "p-2", orderIds: ["o-2"], lineIds: ["q1", "q2"], lines: [{ lineId: "q1", quantity: 2 }, { lineId: "q2", quantity: 1 }], amountKurus: 4000, discountKurus: 0, status: "FAILED" };
    expect(await h.menu.closeAsCash(intent)).toBe("40,00 TL nakit olarak kaydedildi.");
    expect(cashAttemptId("intent-1", digest)).toHaveLength(40);
    expect(await h.menu.isClosedAsCash(intent)).toBe(true);
    const items = (h.docs.get("o-2")!.items as { lineId: string; paid?: boolean }[]).map((i) => [i.lineId, i.paid ?? false]);
    expect(items).toEqual([["q1", false], ["q2", true]]);
    expect(h.docs.get("o-2")!.status).toBe("APPROVED");
    expect(await h.menu.closeAsCash({ ...intent, status: "REVIEW" })).toBe('Bu ödeme "REVIEW" durumunda — yalnız başarısız (FAILED) ödemeler nakit olarak kapatılabilir.');
  });

  it("a failed status write after the money is kept as a pending record and retried, failed at 20 attempts", async () => {
    const h = await harness();
    h.failWrites.orders = 1;
    await h.menu.writeOrderStatus("o-9", "PAYED", ["q1"]);
    expect(h.pending.record).toHaveBeenCalledWith("order-status", "o-9", { orderId: "o-9", status: "PAYED", lineIds: ["q1"], attempts: 1, lastError: "ana yazılamadı" }, expect.any(String));
    h.pending.listPending.mockResolvedValue([{ idempotencyKey: "o-9", payload: { status: "PAYED", attempts: 19 } }] as never);
    h.failWrites.orders = 1;
    expect(await h.menu.retryPendingOrderStatus()).toEqual({ written: 0, pending: 0, failed: 1 });
    h.put(order("o-9", [item("q1", "p-kola")], "APPROVED"));
    expect(await h.menu.retryPendingOrderStatus()).toEqual({ written: 1, pending: 0, failed: 0 });
    expect(h.docs.get("o-9")!.status).toBe("PAYED");
  });
});

describe("staff requests", () => {
  it("approving the cancellation of an approved order voids only its unpaid item (hqvoid) and cancels it", async () => {
    const h = await harness();
    const o = h.put(order("o-3", [item("q1", "p-kola"), item("q2", "p-kola")]));
    await h.menu.approveOrder(o);
    h.docs.set("o-3", { ...h.docs.get("o-3")!, items: [{ ...item("q1", "p-kola"), paid: true }, item("q2", "p-kola")] });
    h.docs.set("n-1", { _id: "n-1", kind: "CANCELLATION_REQUEST", status: "OPEN", orderId: "o-3", note: "yanlış sipariş" });
    expect(await h.staff.resolveCancellationRequest("n-1", true)).toBe("İptal talebi onaylandı — sipariş iptal edildi.");
    const voids = (await h.c.eventsOf("check-qr-1")).filter((e) => e.eventType === "ticket_line_voided");
    expect(voids.map((e) => { const p = e.payload as Record<string, unknown>; return [p.targetLineEventId, p.reason, p.approvedBy]; })).toEqual([
      [`check-event:${approvalId("o-3", "q2", digest)}`, "Müşteri iptal talebi personel tarafından onaylandı — not: yanlış sipariş", "kasa-1"],
    ]);
    expect([h.docs.get("o-3")!.status, h.docs.get("n-1")!.status]).toEqual(["CANCELED", "RESOLVED"]);
    expect(await h.staff.resolveCancellationRequest("n-1", true)).toBe('Bildirim zaten "RESOLVED" durumunda.');
  });

  it("waiter calls: resolved, acknowledged once, missing", async () => {
    const h = await harness();
    h.docs.set("w-1", { _id: "w-1", kind: "WAITER_CALL", status: "OPEN" });
    expect(await h.staff.acknowledgeWaiterCall("w-1")).toBe("Çağrı kabul edildi.");
    expect(await h.staff.acknowledgeWaiterCall("w-1")).toBe("Çağrı zaten kabul edilmiş.");
    expect(await h.staff.resolveWaiterCall("w-1")).toBe("Bildirim çözüldü olarak işaretlendi.");
    expect(await h.staff.dismissNotification("w-1")).toBe('Bildirim zaten "RESOLVED" durumunda.');
    expect(await h.staff.resolveWaiterCall("yok")).toBe("Bildirim bulunamadı.");
  });
});

describe("the payment receipt watcher", () => {
  const intent = (n: number, status = "APPROVED") => ({ _id: `i-${n}`, checkId: `check-${n}`, status, amountKurus: 4000 + n * 100 });
  function watcher(answer: (checkId: string) => Promise<{ ok: boolean; note: string }>) {
    const printed: string[] = [];
    const notes: string[] = [];
    const flow = new MenuPaymentReceiptFlow({ printPaymentReceipt: (id) => (printed.push(id), answer(id)), warn: () => undefined });
    const stop = flow.start((t) => notes.push(t));
    return { flow, stop, printed, notes };
  }

  it("prints nothing for the five approved at the first list, once for a sixth approved later, and only on the primary", async () => {
    const w = watcher(async () => ({ ok: true, note: " Ödeme fişi yazdırıldı." }));
    const five = [1, 2, 3, 4, 5].map((n) => intent(n));
    await w.flow.update({ intents: [...five, intent(6, "PROCESSING")], primary: true });
    await w.flow.update({ intents: [...five, intent(6)], primary: true });
    await w.flow.update({ intents: [...five, intent(6)], primary: true });
    expect(w.printed).toEqual(["check-6"]);
    expect(w.notes).toEqual(["QR ödemesi 46,00 TL tamamlandı — Ödeme fişi yazdırıldı."]);
    // A satellite only remembers.
    await w.flow.update({ intents: [...five, intent(6), intent(7)], primary: false });
    await w.flow.update({ intents: [...five, intent(6), intent(7)], primary: true });
    expect(w.printed).toEqual(["check-6"]);
  });

  it("a failed print is tried again at the next list; a thrown one is told apart; after stop nothing is noted", async () => {
    let ok = false;
    const w = watcher(async (id) => {
      if (id === "check-3") throw new Error("yazıcı yok");
      return ok ? { ok: true, note: "" } : { ok: false, note: " Ödeme fişi yazdırılamadı: masa bulunamadı." };
    });
    await w.flow.update({ intents: [intent(1)], primary: true });
    await w.flow.update({ intents: [intent(1), intent(2)], primary: true });
    ok = true;
    await w.flow.update({ intents: [intent(1), intent(2), intent(3)], primary: true });
    expect(w.printed).toEqual(["check-2", "check-2", "check-3"]);
    expect(w.notes).toEqual(["QR ödemesi 42,00 TL tamamlandı — ödeme fişi yazdırılamadı; yazıcıyı kontrol edin.", "QR ödeme fişi yazdırılamadı; yazıcıyı kontrol edin."]);
    w.stop();
    await w.flow.update({ intents: [intent(1), intent(4)], primary: true });
    await w.flow.update({ intents: [intent(1), intent(4), intent(5)], primary: true });
    expect(w.printed.slice(3)).toEqual(["check-5"]);
    expect(w.notes).toHaveLength(2);
  });
});
