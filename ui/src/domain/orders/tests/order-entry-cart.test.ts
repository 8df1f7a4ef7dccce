import { describe, expect, it } from "vitest";
import type { CheckProjection, ProjectedLine } from "../../check/projection-types";
import {
  addProduct, applyLineEdit, cancelVariant, chooseVariant, countInCheck, emptyCart, rows, selectRow, setMultiplier, summary, toggleGrouped, undo,
  type CartState, type MenuProduct,
} from "../cart";
import { disabledReasons, orderActions, type ActionInputs } from "../order-actions";
import { dragHeight, dragStarted, settle, tapped } from "../bottom-sheet";

const product = (over: Partial<MenuProduct> = {}): MenuProduct => ({ _id: "p-adana", name: "Adana", cat_id: "c1", priceKurus: 4500, tax_value: 10, status: 1, ...over });
const ctx = { owner: "Ali", nowMs: 1 };
const line = (over: Partial<ProjectedLine> = {}): ProjectedLine => ({
  lineId: "l1", productId: "p-adana", productNameSnapshot: "Adana", unitPriceKurus: 4500, quantity: 2, taxRate: 10, voidedQuantity: 0, giftedQuantity: 0,
  activeQuantity: 2, extras: [], sourceEventId: "check-event:a-line-0", ...over,
});
const check = (over: Partial<CheckProjection> = {}): CheckProjection => ({
  checkId: "c", tableId: "t1", checkNo: "T-1", ownerId: "Ali", customerName: null, customerId: null, channel: null, marketplaceOrderId: null, businessDayId: "d",
  status: "open", lines: [line()], payments: [], subtotalKurus: 9000, paymentTotalKurus: 0, remainingKurus: 9000, giftTotalKurus: 0, discountTotalKurus: 0,
  lastEventAt: null, appliedEventIds: [], anomalyCodes: [], ...over,
});
const names = (s: CartState) => s.items.map((i) => `${i.name}=${i.priceKurus}`);

describe("cart", () => {
  it.each([
    [3, ["Adana=4500", "Adana=4500", "Adana=4500"]],
    [1.5, ["Adana 1.5 Porsiyon=6750"]],
    [0.5, ["Adana 0.5 Porsiyon=2250"]],
    [1, ["Adana=4500"]],
  ])("multiplier %s on a 45,00 TL product, then back to 1", (m, expected) => {
    const s = addProduct(setMultiplier(emptyCart(), m), product(), ctx);
    expect(names(s)).toEqual(expected);
    expect(s.selectedQuantity).toBe(1);
  });

  it("adds nothing without a signed-in owner", () => {
    expect(addProduct(emptyCart(), product(), { owner: "", nowMs: 1 }).items).toHaveLength(0);
  });

  it("a variant product: one placeholder, then the choice in place, as many as the multiplier asks", () => {
    const v = product({ _id: "p-pide", name: "Pide", specifies: [{ spec_name: "Kaşarlı", spec_price_kurus: 12000 }] });
    let s = addProduct(emptyCart(), product({ _id: "p-ayran", name: "Ayran", priceKurus: 1000 }), ctx);
    s = addProduct(setMultiplier(s, 2), v, ctx);
    expect(s.items).toHaveLength(2);
    expect(s.variantIndex).toBe(1);
    expect(s.selectedQuantity).toBe(2);
    s = chooseVariant(s, v.specifies![0]!);
    expect(names(s)).toEqual(["Ayran=1000", "Pide Kaşarlı=12000", "Pide Kaşarlı=12000"]);
    expect([s.variantProduct, s.selectedQuantity]).toEqual([null, 1]);
    const half = chooseVariant(addProduct(setMultiplier(emptyCart(), 1.5), v, ctx), v.specifies![0]!);
    expect(names(half)).toEqual(["Pide Kaşarlı 1.5 Porsiyon=18000"]);
    expect(cancelVariant(addProduct(emptyCart(), v, ctx)).items).toHaveLength(0);
  });

  it("extras of 5,00 and 7,50 TL on a 40,00 TL item give 52,50 TL; cleared, 40,00 TL", () => {
    const p = product({ priceKurus: 4000, extras: [{ extra_name: "Kaşar", extra_price_kurus: 500 }, { extra_name: "Sucuk", extra_price_kurus: 750 }, { extra_name: "Yumurta", extra_price_kurus: 300 }] });
    let s = addProduct(emptyCart(), p, ctx);
    s = applyLineEdit(s, 0, "  az pişmiş ", ["Kaşar", "Sucuk"], p);
    expect(s.items[0]).toMatchObject({ priceKurus: 5250, note: "az pişmiş", extras: [{ name: "Kaşar", price: 500 }, { name: "Sucuk", price: 750 }] });
    s = applyLineEdit(s, 0, "", [], p);
    expect(s.items[0]!.priceKurus).toBe(4000);
    expect(s.items[0]!.extras).toBeUndefined();
  });

  it("grouped view sums new items of one product and price, never a sent line with a new item", () => {
    let s = addProduct(setMultiplier(emptyCart(), 2), product(), ctx);
    s = toggleGrouped(s);
    const r = rows(s, check());
    expect(r.map((x) => [x.kind, x.name, x.quantity, x.totalKurus])).toEqual([["sent", "Adana", 2, 9000], ["new", "Adana", 2, 9000]]);
    expect(selectRow(s, r[1]!)).toBe(s);
  });

  it("summary: remaining and payable follow a settlement; the badge counts the check and the cart", () => {
    const s = addProduct(emptyCart(), product(), ctx);
    const paid = check({ paymentTotalKurus: 5000, remainingKurus: 4000 });
    expect(summary(s, paid)).toMatchObject({ grand: 13500, remaining: 8500, settlement: true, payable: 8500, itemCount: 3 });
    expect(summary(s, check())).toMatchObject({ grand: 13500, settlement: false, payable: 13500 });
    expect(summary(s, null)).toMatchObject({ existing: 0, grand: 4500, payable: 4500 });
    expect(countInCheck(s, check(), "p-adana")).toBe(3);
  });

  it("undo removes the selected new item, else the last; a selection that went stale is none", () => {
    let s = addProduct(addProduct(emptyCart(), product({ name: "A" }), ctx), product({ name: "B" }), ctx);
    s = selectRow(s, rows(s, null)[0]!);
    expect(names(undo(s, null))).toEqual(["B=4500"]);
    expect(names(undo({ ...s, selected: { kind: "sent", id: "gone" } }, null))).toEqual(["A=4500"]);
  });
});

describe("order actions", () => {
  const base: ActionInputs = { hasCheck: false, cartCount: 0, hasActiveLines: false, selection: "none", virtualTable: false, fastSaleTable: false, submitting: false };
  it.each([
    ["an ordinary table without check and with a cart cannot pay", { cartCount: 2 }, { canPay: false, canSend: true }, "Önce siparişi gönderin"],
    ["a virtual table with a cart can pay (it sends first)", { cartCount: 2, virtualTable: true }, { canPay: true }, null],
    ["nothing at all", {}, { canPay: false, canSend: false }, "Ödenecek ürün yok"],
    ["while submitting", { hasCheck: true, cartCount: 1, submitting: true }, { canPay: false, canSend: false }, "Sipariş gönderiliyor"],
  ])("%s", (_name, over, flags, payReason) => {
    const i = { ...base, ...over };
    expect(orderActions(i)).toMatchObject(flags);
    expect(disabledReasons(i).pay).toBe(payReason);
  });
});

describe("bottom sheet", () => {
  it.each([
    [{ heightPx: 100, windowPx: 800, upSpeed: 0.36 }, "expanded"],
    [{ heightPx: 700, windowPx: 800, upSpeed: -0.36 }, "collapsed"],
    [{ heightPx: 441, windowPx: 800, upSpeed: 0.35 }, "expanded"],
    [{ heightPx: 440, windowPx: 800, upSpeed: 0 }, "mid"],
    [{ heightPx: 200, windowPx: 800, upSpeed: 0 }, "collapsed"],
  ] as const)("settles %j as %s", (o, state) => expect(settle(o)).toBe(state));

  it("starts a drag after 5 px, never below the bar, and ignores a tap within 350 ms of a drag", () => {
    expect([dragStarted(5), dragStarted(-6)]).toEqual([false, true]);
    expect(dragHeight(100, -500, 56, 800)).toBe(56);
    expect(tapped("collapsed", { nowMs: 1350, lastDragEndMs: 1000 })).toBe("collapsed");
    expect(tapped("collapsed", { nowMs: 1351, lastDragEndMs: 1000 })).toBe("expanded");
    expect(tapped("expanded", { nowMs: 5, lastDragEndMs: null })).toBe("collapsed");
  });
});
