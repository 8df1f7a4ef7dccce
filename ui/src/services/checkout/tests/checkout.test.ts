import { afterEach, describe, expect, it, vi } from "vitest";
import { checkServices, intercept, item, masa, type CheckServices } from "../../../testing/check-services";
import { allocateShares, Checkout, type ChargeRequest } from "..";
import { checkEvent } from "../../checks/ports";

const made: CheckServices[] = [];
afterEach(async () => {
  await Promise.all(made.splice(0).map((s) => s.registry.destroyAll()));
});

/** A check on Masa 1 with the given items, opened under attempt "ord00001". */
async function openCheck(prices: number[]) {
  const s = checkServices();
  made.push(s);
  const r = await s.orderEntry.confirmOrder(masa("t1", "Masa 1"), null, prices.map((p, i) => item(`Ürün ${i}`, p)), "ali", "ord00001");
  expect(r.ok).toBe(true);
  const drawer = { kickCashDrawer: vi.fn(async () => undefined) };
  s.checkout.setCashDrawer(drawer);
  const fold = () => s.fold("check-ord00001");
  const pay = async (method: "cash" | "card", amount: number, attempt: string, extra: { discount?: number; tip?: number } = {}) =>
    s.checkout.recordCheckPayment(masa("t1", "Masa 1"), await fold(), method, amount, extra.discount ?? 0, "ali", attempt, extra.tip);
  const close = async (attempt: string, checkout: Checkout = s.checkout) => checkout.closeCheck(masa("t1", "Masa 1"), await fold(), "ali", attempt);
  return { s, drawer, fold, pay, close };
}

describe("recording payments", () => {
  it("refuses more than the remaining amount with it as money text, and a retried payment kicks no drawer", async () => {
    const { s, drawer, pay } = await openCheck([4000, 6000]);
    expect(await pay("cash", 4000, "pay00001")).toEqual({ ok: true, message: "40,00 TL nakit olarak kaydedildi." });
    expect(drawer.kickCashDrawer).toHaveBeenCalledTimes(1);
    expect(await pay("cash", 10000, "pay00002")).toEqual({ ok: false, message: "Hesap #T7bad370b-0001: ödeme tutarı kalan tutarı (60,00 TL) aşıyor." });
    // The retry of the recorded payment passes the remaining-amount check and writes nothing new.
    expect(await pay("cash", 4000, "pay00001")).toEqual({ ok: true, message: "40,00 TL nakit olarak kaydedildi." });
    expect(drawer.kickCashDrawer).toHaveBeenCalledTimes(1);
    expect((await s.fold("check-ord00001")).payments).toHaveLength(1);
  });

  it.each([
    ["a tip with a card", "card", 1000, { tip: 500 }, "Bahşiş yalnız nakit ödemeyle ve sıfırdan büyük kaydedilir."],
    ["a negative tip", "cash", 1000, { tip: -5 }, "Bahşiş yalnız nakit ödemeyle ve sıfırdan büyük kaydedilir."],
    ["an amount of 0", "cash", 0, {}, "Ödeme tutarı sıfırdan büyük olmalı."],
    ["a negative discount", "cash", 1000, { discount: -1 }, "İndirim tutarı negatif olamaz."],
  ] as const)("refuses %s", async (_, method, amount, extra, text) => {
    const { s, pay } = await openCheck([2000]);
    expect(await pay(method, amount, "pay00003", extra)).toEqual({ ok: false, message: text });
    expect((await s.fold("check-ord00001")).payments).toEqual([]);
  });

  it("takes a tip of 0 as no tip, and stores a cash tip above 0", async () => {
    const { s, pay } = await openCheck([2000]);
    expect((await pay("cash", 1000, "pay00004", { tip: 0 })).ok).toBe(true);
    expect((await pay("cash", 1000, "pay00005", { tip: 300 })).ok).toBe(true);
    const payments = (await s.eventsOf("check-ord00001")).filter((e) => e.eventType === "payment_recorded").map((e) => e.payload);
    expect(payments).toEqual(
      expect.arrayContaining([
        { paymentId: "payment-pay00004-pay", method: "cash", amount: 1000, discount: 0 },
        { paymentId: "payment-pay00005-pay", method: "cash", amount: 1000, discount: 0, tip: 300 },
      ]),
    );
  });

  it("without a terminal handler a device-mode card payment says the terminal is not connected and writes nothing", async () => {
    const { s, pay } = await openCheck([2000]);
    s.state.terminalEnabled = true;
    expect(await pay("card", 2000, "pay00006")).toEqual({
      ok: false,
      message: "Hesap #T7bad370b-0001: ödeme terminali bağlı değil (uygulama başlangıcında ayarlanmamış).",
    });
    expect((await s.fold("check-ord00001")).payments).toEqual([]);
  });

  it("a declined card writes nothing; an approved one is recorded under the attempt", async () => {
    const { s, pay } = await openCheck([3000, 1000]);
    s.state.terminalEnabled = true;
    const requests: ChargeRequest[] = [];
    let status = "declined";
    s.checkout.setCardPaymentHandler(async (r) => (requests.push(r), { status }));
    const declined = new Checkout({ ...s.deps, terminalEnabled: () => true, terminalText: () => "Kart reddedildi." });
    declined.setCardPaymentHandler(async () => ({ status: "declined" }));
    const r = await declined.recordCheckPayment(masa("t1", "Masa 1"), await s.fold("check-ord00001"), "card", 1000, 0, "ali", "pay00007");
    expect(r).toEqual({ ok: false, message: "Hesap #T7bad370b-0001: Kart reddedildi." });
    expect(await s.raw.getByOperationId("pay00007-pay")).toBeNull();
    status = "approved";
    expect((await pay("card", 1000, "pay00008")).ok).toBe(true);
    expect(requests.at(-1)).toMatchObject({
      amountKurus: 1000,
      no: 1,
      idempotencyKey: "check-ord00001:pay00008",
      items: [
        { name: "Ürün 0", quantity: 1, priceKurus: 750, vat: 10 },
        { name: "Ürün 1", quantity: 1, priceKurus: 250, vat: 10 },
      ],
      subtotalKurus: 1000,
      discountKurus: 0,
      tableLabel: "Masa 1",
      settlement: { checkId: "check-ord00001", attemptId: "pay00008", businessDayId: "bd-1", actorId: "ali" },
    });
  });

  it.each([
    ["30,00 + 10,00", 1000, [3000, 1000], [750, 250]],
    ["three equal lines", 1000, [1000, 1000, 1000], [334, 333, 333]],
    ["a rounding excess taken back from the first of the largest shares", 200, [100, 100, 100], [66, 67, 67]],
  ])("spreads a part card payment over %s", (_, amount, lines, shares) => {
    expect(allocateShares(amount, lines)).toEqual(shares);
    expect(shares.reduce((a, b) => a + b, 0)).toBe(amount);
  });

  it("a reconciled card charge is recorded once and flagged when it overpays", async () => {
    const { s } = await openCheck([2000]);
    const request = { attemptId: "rec00001", businessDayId: "bd-1", checkId: "check-ord00001", amountKurus: 2500, discountKurus: 0, actorId: "ali" };
    expect(await s.checkout.recordReconciledCardPayment(request)).toEqual({ ok: true, overpaid: "exceeds_remaining" });
    expect(await s.checkout.recordReconciledCardPayment(request)).toEqual({ ok: true });
    expect(await s.checkout.recordReconciledCardPayment({ ...request, attemptId: "rec00002", businessDayId: "bd-0" })).toEqual({
      ok: false,
      reason: "business_day_closed",
    });
  });
});

describe("closing and reversal", () => {
  it("refuses to close a check 0,01 TL overpaid, and closes it once the excess is reversed", async () => {
    const { s, pay, close, fold } = await openCheck([1000]);
    expect((await pay("cash", 1000, "pay00010")).ok).toBe(true);
    await s.checkout.recordReconciledCardPayment({ attemptId: "pay00011", businessDayId: "bd-1", checkId: "check-ord00001", amountKurus: 1, discountKurus: 0, actorId: "ali" });
    expect(await close("cls00001")).toEqual({ ok: false, message: "Hesap #T7bad370b-0001: 0,01 TL fazla ödeme var — önce fazla ödemeyi geri alın." });
    const projection = await fold();
    const excess = projection.payments.find((p) => p.amountKurus === 1)!;
    const reversal = { checkId: "check-ord00001", projection, targetPayment: excess, reason: " fazla ", terminalId: "kasa-1", actorId: "ali", attemptId: "rev00001" };
    expect(await s.paymentReversal.reversePayment({ ...reversal, amountKurus: 1 })).toEqual({
      ok: true,
      message: "Kart ödeme (0,01 TL) muhasebe kaydından geri alındı. Bu yalnız muhasebe kaydıdır — kart/PayTR terminalinden fiziksel iade AYRICA yapılmalı.",
    });
    expect(await close("cls00002")).toEqual({ ok: true, message: "Hesap #T7bad370b-0001 kapatıldı (10,00 TL)." });
  });

  it("two registers closing the same paid check write one close", async () => {
    const { s, pay, close } = await openCheck([1500]);
    await pay("cash", 1500, "pay00012");
    const other = new Checkout({ ...s.deps, terminalId: () => "kasa-2", terminalEnabled: () => false, terminalText: (c) => c });
    const [a, b] = await Promise.all([close("cls00003"), close("cls00004", other)]);
    expect([a.ok, b.ok]).toEqual([true, true]);
    expect((await s.eventsOf("check-ord00001")).filter((e) => e.eventType === "ticket_closed")).toHaveLength(1);
  });

  it("accepts a close write that failed when the stored close of its id closes the same state", async () => {
    const { s, pay, fold } = await openCheck([1500]);
    await pay("cash", 1500, "pay00013");
    const inner = s.deps.events();
    const losing = new Checkout({
      ...s.deps,
      // The write lands but its reply is lost.
      events: () => intercept(inner, { append: async (e) => (await inner.append(e), Promise.reject(new Error("yanıt kayboldu"))) }),
      terminalEnabled: () => false,
      terminalText: (c) => c,
    });
    expect(await losing.closeCheck(masa("t1", "Masa 1"), await fold(), "ali", "cls00005")).toMatchObject({ ok: true });
  });

  it.each([
    ["a partial amount", 5000, " x ", "Yalnız ödemenin TAM tutarı geri alınabilir (60,00 TL) — kısmi geri alma desteklenmiyor."],
    ["an empty reason", 6000, "  ", "Geri alma sebebi zorunlu."],
  ])("refuses a reversal with %s", async (_, amount, reason, text) => {
    const { s, pay, fold } = await openCheck([6000]);
    await pay("cash", 6000, "pay00014");
    const projection = await fold();
    const r = await s.paymentReversal.reversePayment({ checkId: "check-ord00001", projection, targetPayment: projection.payments[0]!, amountKurus: amount, reason, terminalId: "kasa-1", actorId: "ali", attemptId: "rev00002" });
    expect(r).toEqual({ ok: false, message: text });
    expect((await fold()).payments[0]!.reversed).toBe(false);
  });

  it("refuses to close while money remains, and an empty check is discarded once", async () => {
    const { s, close } = await openCheck([2500]);
    expect(await close("cls00006")).toEqual({ ok: false, message: "Hesap #T7bad370b-0001: 25,00 TL kalan ödeme var — önce tamamı ödenmeli." });
    expect(await s.checkout.discardEmptyCheck(null, await s.fold("check-ord00001"), "ali", "dis00001")).toEqual({
      ok: false,
      message: "Hesap #T7bad370b-0001: boş değil, silinemez.",
    });
  });
});

describe("payment limits and close refusals", () => {
  it.each([
    ["the exact remaining amount", [2500], [2500], [true]],
    ["1 kuruş over the remaining amount", [2500], [2501], [false]],
    ["1 kuruş over after a part payment", [2500], [1000, 1501], [true, false]],
    ["split shares that sum to the total", [10000], [3334, 3333, 3333], [true, true, true]],
    ["a share more than the split's total", [10000], [3334, 3333, 3333, 1], [true, true, true, false]],
  ])("%s", async (_, prices, amounts, accepted) => {
    const { s, pay } = await openCheck(prices);
    const got = [];
    for (const [i, a] of amounts.entries()) got.push((await pay("cash", a, `lim0000${i}`)).ok);
    expect(got).toEqual(accepted);
    const paid = (await s.fold("check-ord00001")).paymentTotalKurus;
    expect(paid).toBe(amounts.filter((_, i) => accepted[i]).reduce((a, b) => a + b, 0));
  });

  it("counts a discount against the remaining amount", async () => {
    const { s, pay } = await openCheck([2500]);
    expect((await pay("cash", 2000, "lim00010", { discount: 501 })).ok).toBe(false);
    expect((await pay("cash", 2000, "lim00011", { discount: 500 })).ok).toBe(true);
    expect((await s.fold("check-ord00001")).remainingKurus).toBe(0);
  });

  type Setup = Awaited<ReturnType<typeof openCheck>>;
  const paid = async ({ pay }: Setup) => void (await pay("cash", 1500, "pay00020"));
  // A void whose line this register never saw: the ledger holds a movement it cannot place.
  const lostVoid = (c: Setup) => {
    const env = { checkId: "check-ord00001", businessDayId: "bd-1", terminalId: "kasa-2", actorId: "veli", occurredAt: "2026-03-31T19:00:00.000Z" };
    return c.s.repository.append(checkEvent(env, "void-lost", "ticket_line_voided", { targetLineEventId: "check-event-gone", quantity: 1, reason: "x" }) as never);
  };
  // Another register's write lands between this close's write and its check of what it closed.
  const racingClose = async (c: Setup, during: () => Promise<unknown>) => {
    const inner = c.s.deps.events();
    let once = false;
    const events = () =>
      intercept(inner, {
        append: async (e) => {
          const r = await inner.append(e);
          if (!once && e.eventType === "ticket_closed") (once = true), await during();
          return r;
        },
      });
    const racing = new Checkout({ ...c.s.deps, events, terminalEnabled: () => false, terminalText: (t) => t });
    return racing.closeCheck(masa("t1", "Masa 1"), await c.fold(), "ali", "x");
  };
  it.each<[string, (c: Setup) => Promise<unknown>, (c: Setup) => Promise<{ ok: boolean; message: string }>, string]>([
    ["money remaining", async () => undefined, (c) => c.close("x"), "Hesap #T7bad370b-0001: 15,00 TL kalan ödeme var — önce tamamı ödenmeli."],
    [
      "an overpaid check",
      async (c) => (await paid(c), c.s.checkout.recordReconciledCardPayment({ attemptId: "rec00020", businessDayId: "bd-1", checkId: "check-ord00001", amountKurus: 1, discountKurus: 0, actorId: "ali" })),
      (c) => c.close("x"),
      "Hesap #T7bad370b-0001: 0,01 TL fazla ödeme var — önce fazla ödemeyi geri alın.",
    ],
    ["no open day", async (c) => (await paid(c), (c.s.state.dayId = null)), (c) => c.close("x"), "Açık iş günü yok — hesap kapatılamaz. Önce İş Günü Aç."],
    ["a check of a closed day", async (c) => (await paid(c), (c.s.state.dayId = "bd-2")), (c) => c.close("x"), "Hesap #T7bad370b-0001: Bu hesap kapanmış bir iş gününe ait. Kapanmış güne ödeme, iptal, iade dahil hiçbir işlem yapılamaz."],
    ["a table that is not the check's", paid, async (c) => c.s.checkout.closeCheck(masa("t2", "Masa 2"), await c.fold(), "ali", "x"), "Masa bilgisi bayat; ekranı yenileyin."],
    [
      "a projection older than the check's opening",
      paid,
      async (c) => c.s.checkout.closeCheck(masa("t1", "Masa 1"), { ...(await c.fold()), appliedEventIds: [] }, "ali", "x"),
      "Hesap bilgisi bayat; ekranı yenileyin.",
    ],
    [
      "an unresolved void in the check's ledger",
      async (c) => (await paid(c), lostVoid(c)),
      (c) => c.close("x"),
      "Hesap defterinde çözümlenmemiş hareketler var; senkronizasyonu tamamlayıp yeniden deneyin.",
    ],
    [
      "a payment arriving while it closes",
      paid,
      (c) => racingClose(c, () => c.s.checkout.recordReconciledCardPayment({ attemptId: "rec00021", businessDayId: "bd-1", checkId: "check-ord00001", amountKurus: 100, discountKurus: 0, actorId: "veli" })),
      "Kapanış sırasında hesap değişti. Ekranı yenileyip tutarları kontrol edin.",
    ],
    [
      "a new anomaly arriving while it closes",
      paid,
      (c) => racingClose(c, () => lostVoid(c)),
      "Kapanış sırasında hesap değişti. Ekranı yenileyip tutarları kontrol edin.",
    ],
  ])("refuses to close with %s", async (_, arrange, act, text) => {
    const c = await openCheck([1500]);
    await arrange(c);
    expect(await act(c)).toEqual({ ok: false, message: text });
  });
});
