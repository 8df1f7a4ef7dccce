import { describe, expect, it, vi } from "vitest";
import type { CheckProjection } from "../../../domain/check/projection-types";
import { DRAFT_TEXTS, TIP_TEXTS } from "../../../domain/orders/payment-draft";
import { Observable } from "../../../shared/observable";
import { setSwallowedSink } from "../../../shared/swallowed";
import { PaymentDraftUi, PAYMENT_DRAFT_TEXTS, type DraftPayment } from "..";

const check = (over: Partial<CheckProjection> = {}) =>
  ({ checkId: "c1", tableId: "t1", checkNo: "T-1", status: "open", lines: [], payments: [], subtotalKurus: 100_000, remainingKurus: 100_000, ...over }) as CheckProjection;

function draft(o: { reviewKurus?: number; check?: CheckProjection; width?: number } = {}) {
  const notes: string[] = [];
  const projection = new Observable<CheckProjection | null>(o.check ?? check());
  const pay = {
    projection,
    reviewKurus: new Observable(o.reviewKurus ?? 0),
    recordPayment: vi.fn(async (_m: string, _a: number, _d: number, _t?: number) => undefined),
    close: vi.fn(async () => undefined),
    reversePayment: vi.fn(async () => undefined),
    notifyInfo: (t: string) => void notes.push(t),
  } satisfies DraftPayment;
  const ui = new PaymentDraftUi(pay);
  ui.attach(o.width ?? 1280);
  const recorded = () => pay.recordPayment.mock.calls.map((c) => c.slice(0, 4));
  return { ui, pay, notes, projection, recorded, view: () => ui.view.get() };
}
const type = (ui: PaymentDraftUi, keys: string) => [...keys].forEach((k) => ui.pressKey(k));

describe("payment draft", () => {
  it("an amount typed on the keypad is what is recorded; without one the whole due amount is", async () => {
    const d = draft();
    type(d.ui, "300");
    expect(d.view().draft).toMatchObject({ numpad: "300", cashReceivedKurus: 30_000 });
    expect(d.view().totals.changeKurus).toBe(30_000 - 100_000);
    await d.ui.payWith("cash");
    d.ui.clearNumpad();
    type(d.ui, "12.505");
    expect(d.view().draft.numpad).toBe("12.50");
    d.ui.clearNumpad();
    await d.ui.payWith("card");
    expect(d.recorded()).toEqual([["cash", 30_000, 0, undefined], ["card", 100_000, 0, undefined]]);
    expect(d.view().draft).toMatchObject({ numpad: "", cashReceivedKurus: 0 });
  });

  it("a split takes the shares one after another; a split with a discount or under two people is refused and said", async () => {
    const d = draft({ check: check({ remainingKurus: 10_000 }) });
    expect(d.ui.split(1)).toBe(false);
    expect(d.ui.split(3)).toBe(true);
    expect(d.view().draft.splitPlan).toEqual({ shares: [3_334, 3_333, 3_333], index: 0 });
    await d.ui.payWith("cash");
    expect(d.view().draft).toMatchObject({ splitPlan: { index: 1 }, cashReceivedKurus: 3_333, numpad: "33.33" });
    d.ui.discountPercent(10);
    expect(d.ui.split(2)).toBe(false);
    expect(d.recorded()).toEqual([["cash", 3_334, 0, undefined]]);
    expect(d.notes).toEqual([DRAFT_TEXTS.sharesAtLeastTwo, DRAFT_TEXTS.split(3, 3_334), DRAFT_TEXTS.percentApplied(10), DRAFT_TEXTS.noSplitWithDiscount]);
  });

  it("a tip goes with a cash payment only and is then cleared; a narrow screen starts with nothing selected", async () => {
    const d = draft();
    d.ui.setTip(2_000);
    await d.ui.payWith("card");
    expect(d.view().tipKurus).toBe(2_000);
    await d.ui.payWith("cash");
    expect(d.recorded()).toEqual([["card", 100_000, 0, undefined], ["cash", 100_000, 0, 2_000]]);
    expect(d.view().tipKurus).toBe(0);
    expect(d.notes).toContain(TIP_TEXTS.cardOnly);

    const narrow = draft({ width: 600 });
    await narrow.ui.payWith("cash");
    expect(narrow.notes).toEqual([DRAFT_TEXTS.nothingSelected]);
    narrow.ui.takeAll();
    expect(narrow.view().draft.allSelected).toBe(true);
  });

  it("card money waiting for review asks first; a refusal writes nothing", async () => {
    const d = draft({ reviewKurus: 5_000, check: check({ remainingKurus: 0 }) });
    const closing = d.ui.closeCheck();
    expect(d.view().question).toBe(PAYMENT_DRAFT_TEXTS.reviewHeld("50,00 TL", PAYMENT_DRAFT_TEXTS.closeAnyway));
    d.ui.answer(false);
    await closing;
    expect(d.pay.close).not.toHaveBeenCalled();
    const again = d.ui.closeCheck();
    d.ui.answer(true);
    await again;
    expect(d.pay.close).toHaveBeenCalledOnce();
    expect(d.view()).toMatchObject({ question: null, busy: false });
  });

  it("a failed write shows its message and leaves the draft; a payment's failure reaches the log", async () => {
    const d = draft();
    type(d.ui, "50");
    const reported: unknown[] = [];
    setSwallowedSink((site, failure) => void reported.push([site, (failure as Error).message]));
    d.pay.recordPayment.mockRejectedValueOnce(new Error("Sunucu yanıt vermedi"));
    await d.ui.payWith("cash");
    setSwallowedSink(null);
    expect(reported).toEqual([["payment.record", "Sunucu yanıt vermedi"]]);
    expect(d.view()).toMatchObject({ failure: "Sunucu yanıt vermedi", busy: false, draft: { cashReceivedKurus: 5_000 } });
    const payment = { sourceEventId: "e1", method: "cash", amountKurus: 5_000 } as CheckProjection["payments"][number];
    d.ui.chooseReversal(payment);
    d.pay.reversePayment.mockRejectedValueOnce(new Error(""));
    await d.ui.reverse("yanlış");
    expect(d.view()).toMatchObject({ failure: PAYMENT_DRAFT_TEXTS.reverseFailed, reversing: payment });
    await d.ui.reverse("yanlış");
    expect(d.view().reversing).toBeNull();
    d.ui.attach(1280);
    expect(d.view()).toMatchObject({ failure: "", tipKurus: 0, draft: { numpad: "", cashReceivedKurus: 0 } });
  });
});
