import { describe, expect, it } from "vitest";
import type { CheckProjection } from "../../check/projection-types";
import {
  afterPaymentRecorded, applyDirectCashDiscount, dividePayment, intent, newDraft, parseTip, plainAmount, pressNumpad, setDiscountPercent, tipFor, totals,
  type DraftState,
} from "../payment-draft";

const check = (remainingKurus: number, over: Partial<CheckProjection> = {}) => ({ checkId: "c", status: "open", remainingKurus, ...over }) as CheckProjection;
const wide = () => newDraft({ windowWidth: 1200 });
const keys = (s: DraftState, ...k: string[]) => k.reduce(pressNumpad, s);

describe("payment draft", () => {
  it("123,45 TL, keys 2 0 0: received 200, change 76,55, the payment is 123,45", () => {
    const p = check(12345);
    const s = keys(wide(), "2", "0", "0");
    expect(s.cashReceivedKurus).toBe(20000);
    expect(totals(s, p).changeKurus).toBe(7655);
    expect(intent(s, p)).toEqual({ ok: true, amountKurus: 12345, discountKurus: 0 });
  });

  it("50 of 123,45 is a part payment; with a discount the same keys are refused", () => {
    const p = check(12345);
    const s = keys(wide(), "5", "0");
    expect(intent(s, p)).toEqual({ ok: true, amountKurus: 5000, discountKurus: 0 });
    expect(intent(setDiscountPercent(s, 10).state, p)).toEqual({ ok: false, notice: "İndirim varken alınan miktar ödenecek tutardan az olamaz." });
  });

  it.each([
    [[".", "5"], "0.5", 50],
    [["1", ".", "2", "5", "9"], "1.25", 125],
    [["1", ".", "."], "1.", 100],
    [["7", "✔"], "", 700],
  ])("keys %j show %s and receive %i kuruş", (k, shown, received) => {
    const s = keys(wide(), ...k);
    expect([s.numpad, s.cashReceivedKurus]).toEqual([shown, received]);
  });

  it("splits 100,00 TL into 3 share by share; typing drops the plan", () => {
    const p = check(10000);
    const split = dividePayment(wide(), p, 3);
    expect(split.notice).toBe("Tutar 3 kişiye bölündü. Kişi başı: 33,34 TL");
    expect(split.state.splitPlan?.shares).toEqual([3334, 3333, 3333]);
    expect(split.state.numpad).toBe("33.34");
    const next = afterPaymentRecorded(split.state);
    expect([next.splitPlan?.index, next.cashReceivedKurus, next.numpad]).toEqual([1, 3333, "33.33"]);
    const typed = pressNumpad(next, "5");
    expect([typed.splitPlan, typed.numpad]).toEqual([null, "5"]);
    expect(afterPaymentRecorded(afterPaymentRecorded(next)).splitPlan).toBeNull();
    expect(dividePayment(setDiscountPercent(wide(), 5).state, p, 2).notice).toBe("İndirimli hesap bölünemez; önce indirimi kaldırın.");
    expect(dividePayment(newDraft({ windowWidth: 500 }), p, 2).notice).toBe("Lütfen önce ödenecek ürünleri seçiniz!");
  });

  it("10 % of 99,99 TL is 10,00 TL and 89,99 TL is due; amount discounts below the base only", () => {
    const p = check(9999);
    expect(totals(setDiscountPercent(wide(), 10).state, p)).toMatchObject({ discountKurus: 1000, dueKurus: 8999 });
    expect(applyDirectCashDiscount(wide(), p, "99.99").notice).toBe("İndirim tutarı ödenecek toplam tutardan büyük veya eşit olamaz!");
    expect(applyDirectCashDiscount(wide(), p, "abc").notice).toBe("Lütfen geçerli bir indirim tutarı giriniz!");
    expect(applyDirectCashDiscount(newDraft({ windowWidth: 500 }), p, "5").notice).toBe("Ödeme yapılacak ürün seçilmedi!");
    const ok = applyDirectCashDiscount(wide(), p, "5,5");
    expect([ok.notice, totals(ok.state, p).dueKurus]).toEqual(["5,50 TL indirim uygulandı.", 9449]);
  });

  it("intent refuses a closed check and nothing due", () => {
    expect(intent(wide(), check(100, { status: "closed" }))).toEqual({ ok: false, notice: "Bu hesap artık açık değil." });
    expect(intent(wide(), check(0))).toEqual({ ok: false, notice: "Ödenecek tutar kalmadı." });
    expect(intent(newDraft({ windowWidth: 991 }), check(100))).toEqual({ ok: false, notice: "Ödeme yapılacak ürün seçilmedi!" });
  });

  it("tips: at most 5.000 TL, and only with cash (kept for the next cash payment)", () => {
    expect(parseTip("5000.01")).toEqual({ ok: false, notice: "Bahşiş 0 ile 5.000 TL arasında olmalı." });
    expect(parseTip("5000")).toEqual({ ok: true, kurus: 500000 });
    expect(parseTip("")).toEqual({ ok: true, kurus: 0 });
    expect(tipFor("card", 1000)).toEqual({ tip: 0, notice: "Bahşiş yalnız nakit ödemeyle kaydedilir; bu ödemeye eklenmedi." });
    expect(tipFor("cash", 1000)).toEqual({ tip: 1000 });
  });

  it.each([[5000, {}, "50"], [5050, {}, "50.50"], [5000, { fixed: true }, "50.00"], [7, {}, "0.07"]])("plain amount of %i %j is %s", (k, o, t) =>
    expect(plainAmount(k, o)).toBe(t),
  );
});
