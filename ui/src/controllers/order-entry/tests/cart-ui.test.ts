import { describe, expect, it, vi } from "vitest";
import type { ProjectedLine } from "../../../domain/check/projection-types";
import type { MenuProduct } from "../../../domain/orders/cart";
import { CartUi, rowSelected, type CartScreen } from "../cart-ui";
import { check, harness, table } from "./entry-harness";

const product = (id: string, name: string, priceKurus: number, over: Partial<MenuProduct> = {}): MenuProduct => ({ _id: id, name, cat_id: "c", priceKurus, tax_value: 10, status: 1, ...over });
const ayran = product("p-ayran", "Ayran", 1000);
const adana = product("p-adana", "Adana", 4500, { extras: [{ extra_name: "Kaşar", extra_price_kurus: 500 }] });
const kola = product("p-kola", "Kola", 2000);
const line = (over: Partial<ProjectedLine> = {}): ProjectedLine => ({
  lineId: "l-sent", productId: "p-adana", productNameSnapshot: "Adana", unitPriceKurus: 4500, quantity: 2, taxRate: 10, voidedQuantity: 0, giftedQuantity: 0,
  activeQuantity: 2, extras: [], sourceEventId: "check-event:a-line-0", ...over,
});
const screen: CartScreen = { systemTable: () => null, productOf: (id) => [ayran, adana, kola].find((p) => p._id === id) ?? null };

/** A cart on a screen opened on "Masa 1", with the check given (none: a new one). */
async function opened(o: { lines?: ProjectedLine[]; systemTable?: CartScreen["systemTable"]; noCheck?: boolean; subtotalKurus?: number } = {}) {
  const h = harness();
  if (!o.noCheck) h.projections.set([check({ lines: o.lines ?? [], subtotalKurus: o.subtotalKurus ?? 0, customerName: null })]);
  await h.ui.openTable(table);
  const cart = new CartUi(h.ui, () => 7);
  const detach = cart.attach({ ...screen, systemTable: o.systemTable ?? screen.systemTable });
  const names = () => cart.view.get().cart.items.map((i) => i.name);
  return { ...h, cart, detach, names };
}

describe("the order-entry cart", () => {
  it("undo takes back the selected new line, else the last added; with none it says so", async () => {
    const h = await opened();
    [ayran, adana, kola].forEach((p) => h.cart.add(p));
    h.cart.selectRow(h.cart.view.get().rows[0]!);
    h.cart.undo();
    expect(h.names()).toEqual(["Adana", "Kola"]);
    h.cart.undo();
    h.cart.undo();
    expect(h.names()).toEqual([]);
    h.cart.undo();
    expect(h.notes.at(-1)).toBe("Geri alınacak yeni ürün yok.");
  });

  it("the multiplier counts for the next product only, and the cards' counts and totals take in the check's lines", async () => {
    const h = await opened({ lines: [line()], subtotalKurus: 9000 });
    h.cart.setMultiplier(3);
    h.cart.add(ayran);
    h.cart.add(adana);
    h.cart.setMultiplier(1.5);
    h.cart.add(adana);
    const v = h.cart.view.get();
    expect(h.names()).toEqual(["Ayran", "Ayran", "Ayran", "Adana", "Adana 1.5 Porsiyon"]);
    expect([v.counts.get("p-ayran"), v.counts.get("p-adana")]).toEqual([3, 4]);
    expect([v.summary.grand, v.summary.itemCount, v.cart.items[0]!.timestamp]).toEqual([9000 + 3000 + 4500 + 6750, 7, 7]);
    expect(v.rows.map((r) => `${r.kind}:${r.quantity}x${r.name}`)).toEqual(["sent:2xAdana", "new:1xAyran", "new:1xAyran", "new:1xAyran", "new:1xAdana", "new:1xAdana 1.5 Porsiyon"]);
  });

  it("unsent lines stay through a failed send and a declined leave, and go once written or once left anyway", async () => {
    const h = await opened();
    h.cart.add(ayran);
    vi.mocked(h.d.orders.confirmOrder).mockResolvedValueOnce({ ok: false, message: "Açık iş günü yok" });
    await h.cart.send();
    expect([h.names(), h.failures, h.ui.hasUnsavedWork]).toEqual([["Ayran"], ["Açık iş günü yok"], true]);

    h.cart.back();
    expect(h.ui.leaveQuestion.get()?.count).toBe(1);
    h.ui.cancelLeave();
    expect(h.names()).toEqual(["Ayran"]);
    h.cart.back();
    h.ui.leaveQuestion.get()!.proceed();
    expect([h.names(), h.views.at(-1)]).toEqual([[], "dashboard"]);

    await h.ui.openTable(table);
    h.cart.add(kola);
    await h.cart.send();
    expect(vi.mocked(h.d.orders.confirmOrder).mock.calls.at(-1)![2].map((i) => i.name)).toEqual(["Kola"]);
    expect(h.names()).toEqual([]);
    await h.cart.send();
    expect(h.notes.at(-1)).toBe("Gönderilecek yeni ürün yok.");
  });

  it("a closed screen forgets its cart and dialogs, asks nothing more and no longer holds unsaved work", async () => {
    const h = await opened();
    h.cart.add(ayran);
    h.cart.openCheckOptions();
    h.cart.back();
    h.detach();
    expect([h.names(), h.cart.view.get().checkOptions, h.ui.leaveQuestion.get(), h.ui.hasUnsavedWork]).toEqual([[], false, null, false]);
    let left = false;
    h.ui.leaveThen(() => void (left = true));
    expect(left).toBe(true);
  });

  it.each([
    { name: "a sent check goes to payment", cart: [], noCheck: false, table: null, paid: 1, sent: 0, note: undefined },
    { name: "an unsent cart on a check is sent to be paid", cart: [ayran], noCheck: false, table: null, paid: 0, sent: 1, note: undefined },
    { name: "a table's first cart is sent before anything is paid", cart: [ayran], noCheck: true, table: null, paid: 0, sent: 0, note: 'Önce siparişi "Gönder" ile gönderin.' },
    { name: "nothing to pay", cart: [], noCheck: true, table: null, paid: 0, sent: 0, note: "Ödeme alınacak açık hesap yok." },
    { name: "a fast sale's cart is sent to be paid", cart: [ayran], noCheck: true, table: "fast-sale" as const, paid: 0, sent: 1, note: undefined },
  ])("\"Ödeme Al\": $name", async (c) => {
    const h = await opened({ noCheck: c.noCheck, systemTable: () => c.table });
    c.cart.forEach((p) => h.cart.add(p));
    const onPay = vi.fn();
    h.cart.pay(onPay);
    await vi.waitFor(() => expect(vi.mocked(h.d.orders.confirmOrder).mock.calls).toHaveLength(c.sent));
    expect([onPay.mock.calls.length, h.notes.at(-1)]).toEqual([c.paid, c.note]);
  });

  it("a note goes on a new line with its product's extras, never on a sent one; a sent line's cancel opens its void", async () => {
    const h = await opened({ lines: [line()] });
    h.cart.note();
    expect(h.notes.at(-1)).toBe("Not eklemek için önce adisyondan bir ürün seçin.");
    h.cart.add(adana);
    const [sent, fresh] = h.cart.view.get().rows;
    h.cart.selectRow(sent!);
    h.cart.note();
    expect(h.notes.at(-1)).toBe("Gönderilmiş ürüne not eklenemez.");

    h.cart.cancel();
    const voiding = h.cart.view.get().void;
    expect([voiding?.line.lineId, voiding?.askPrepared]).toEqual(["l-sent", true]);
    h.cart.submitVoid(1, "Zayi", true);
    expect(h.cart.view.get().void).toBeNull();
    await vi.waitFor(() => expect(vi.mocked(h.d.lineAction.voidLine).mock.calls[0]![0]).toMatchObject({ targetLineEventId: "check-event:a-line-0", quantity: 1, reason: "Zayi" }));

    h.cart.selectRow(fresh!);
    expect(rowSelected(h.cart.view.get().selection, fresh!)).toBe(true);
    h.cart.note();
    const noting = h.cart.view.get().note;
    expect(noting?.product?._id).toBe("p-adana");
    h.ui.submitting.set(true);
    h.ui.submitting.set(false);
    // The dialog keeps what it opened on while the rest of the screen moves.
    expect(h.cart.view.get().note).toBe(noting);
    h.cart.submitNote(" acılı ", ["Kaşar"]);
    expect([h.cart.view.get().note, h.cart.view.get().cart.items[0]]).toMatchObject([null, { note: "acılı", priceKurus: 5000 }]);
  });

  it("a check moved to another table takes the screen back", async () => {
    const h = await opened();
    h.projections.set([check({ tableId: "t2" })]);
    await vi.waitFor(() => expect(h.views.at(-1)).toBe("dashboard"));
    expect(h.ui.table.get()).toBeNull();
  });

  it("the header names the check's customer beside the table", async () => {
    const h = await opened();
    expect(h.cart.view.get().label).toBe("Masa 1");
    h.projections.set([check({ customerName: "Ayşe" })]);
    expect(h.cart.view.get().label).toBe("Masa 1 (Ayşe)");
  });
});
