// The payment screen's draft: the amount on the keypad, the selection, the discount, the split and the tip, and the
// payment, close and reversal started from them. The screen shows `view` and forwards each press; a screen starts on
// a fresh draft when it opens (`attach`), as the cashier expects a new payment to.
import type { CheckProjection, ProjectedPayment } from "../../domain/check/projection-types";
import { formatKurus } from "../../domain/money/amounts";
import * as D from "../../domain/orders/payment-draft";
import { Observable, type Readable, type Unsubscribe } from "../../shared/observable";
import { reportSwallowed } from "../../shared/swallowed";
import type { PaymentUi, PayMethod } from "./payment-ui";

export const PAYMENT_DRAFT_TEXTS = {
  payFailed: "Ödeme kaydedilemedi",
  closeFailed: "Hesap kapatılamadı",
  reverseFailed: "Ödeme geri alınamadı",
  reviewHeld: (money: string, ending: string) => `Bu hesapta kartla çekilmiş ama işlenmemiş ${money} var. ${ending}`,
  payAnyway: "Yine de tahsil edilsin mi?",
  closeAnyway: "Yine de hesap kapatılsın mı?",
} as const;

/** What the draft needs of the payment controller. */
export type DraftPayment = Pick<PaymentUi, "projection" | "reviewKurus" | "recordPayment" | "close" | "reversePayment" | "notifyInfo">;

export interface PaymentDraftView {
  draft: D.DraftState;
  totals: D.DraftTotals;
  tipKurus: number;
  /** A payment, close or reversal is being written. */
  busy: boolean;
  /** The last write's failure, shown until the next payment. */
  failure: string;
  /** The payment whose reversal is being asked. */
  reversing: ProjectedPayment | null;
  /** The question asked before a payment or close while card money waits for review. */
  question: string | null;
}

const failureText = (e: unknown, fallback: string) => (e instanceof Error && e.message ? e.message : fallback);

export class PaymentDraftUi {
  private draft: D.DraftState = D.newDraft({ windowWidth: D.WIDE_SCREEN_PX });
  private tipKurus = 0;
  private busy = false;
  private failure = "";
  private reversing: ProjectedPayment | null = null;
  private question: { message: string; resolve: (ok: boolean) => void } | null = null;
  private readonly state: Observable<PaymentDraftView>;

  constructor(private readonly pay: DraftPayment) {
    this.state = new Observable(this.build());
  }

  get view(): Readable<PaymentDraftView> {
    return this.state;
  }

  /** Starts a fresh draft for a screen of the given width and follows the check; the returned close stops that. */
  attach(windowWidth: number): Unsubscribe {
    this.draft = D.newDraft({ windowWidth });
    this.tipKurus = 0;
    this.busy = false;
    this.failure = "";
    this.reversing = null;
    this.question = null;
    return this.pay.projection.subscribe(() => this.show());
  }

  private get check(): CheckProjection | null {
    return this.pay.projection.get();
  }

  private set(next: D.DraftState): void {
    this.draft = next;
    this.show();
  }

  /** Applies a draft step and says its note; true when it changed the draft (a refusal leaves it as it was). */
  private step(s: D.Step): boolean {
    const changed = s.state !== this.draft;
    this.set(s.state);
    this.notice(s.notice);
    return changed;
  }

  private notice(text: string | undefined): void {
    if (text) this.pay.notifyInfo(text);
  }

  selectAll(all: boolean): void {
    this.set(D.setAllSelected(this.draft, all));
  }
  /** "Ödeme Al" on a narrow screen: pays everything while something is left. */
  takeAll(): void {
    if ((this.check?.remainingKurus ?? 0) > 0) this.selectAll(true);
  }
  pressKey(key: string): void {
    this.set(D.pressNumpad(this.draft, key));
  }
  clearNumpad(): void {
    this.set(D.clearNumpad(this.draft));
  }
  addCash(kurus: number): void {
    this.set(D.addCashKurus(this.draft, kurus));
  }
  exactCash(): void {
    this.set(D.setExactCash(this.draft, this.check));
  }
  discountAmount(text: string): boolean {
    return this.step(D.applyDirectCashDiscount(this.draft, this.check, text));
  }
  discountPercent(percent: number): boolean {
    return this.step(D.setDiscountPercent(this.draft, percent));
  }
  clearDiscount(): void {
    this.set(D.clearDiscount(this.draft));
  }
  split(people: number): boolean {
    return this.step(D.dividePayment(this.draft, this.check, people));
  }
  setTip(kurus: number): void {
    this.tipKurus = kurus;
    this.show();
  }
  chooseReversal(payment: ProjectedPayment | null): void {
    this.reversing = payment;
    this.show();
  }
  /** The cashier's answer to the question. */
  answer(ok: boolean): void {
    const q = this.question;
    this.question = null;
    this.show();
    q?.resolve(ok);
  }

  private confirmReview(ending: string): Promise<boolean> {
    const held = this.pay.reviewKurus.get();
    if (held <= 0) return Promise.resolve(true);
    return new Promise((resolve) => {
      this.question = { message: PAYMENT_DRAFT_TEXTS.reviewHeld(formatKurus(held), ending), resolve };
      this.show();
    });
  }

  /** Records what the draft pays with the method. A failed recording is shown, then rethrown for the screen's log. */
  async payWith(method: PayMethod): Promise<void> {
    if (this.busy) return;
    const i = D.intent(this.draft, this.check);
    if (!i.ok) return this.notice(i.notice);
    if (!(await this.confirmReview(PAYMENT_DRAFT_TEXTS.payAnyway))) return;
    const tip = D.tipFor(method, this.tipKurus);
    this.notice(tip.notice);
    this.busy = true;
    this.failure = "";
    this.show();
    try {
      await this.pay.recordPayment(method, i.amountKurus, i.discountKurus, tip.tip > 0 ? tip.tip : undefined);
      this.draft = D.afterPaymentRecorded(this.draft);
      if (tip.tip > 0) this.tipKurus = 0;
    } catch (e) {
      this.failure = failureText(e, PAYMENT_DRAFT_TEXTS.payFailed);
      // The cashier reads the failure on the screen; the log keeps its cause.
      reportSwallowed("payment.record", e);
    } finally {
      this.busy = false;
      this.show();
    }
  }

  async closeCheck(): Promise<void> {
    const p = this.check;
    if (this.busy || (p?.remainingKurus ?? 0) !== 0 || p?.status !== "open") return;
    if (!(await this.confirmReview(PAYMENT_DRAFT_TEXTS.closeAnyway))) return;
    await this.writing(() => this.pay.close(), PAYMENT_DRAFT_TEXTS.closeFailed);
  }

  async reverse(reason: string): Promise<void> {
    const target = this.reversing;
    if (target === null) return;
    await this.writing(async () => {
      await this.pay.reversePayment(target, reason);
      this.reversing = null;
    }, PAYMENT_DRAFT_TEXTS.reverseFailed);
  }

  private async writing(run: () => Promise<void>, failed: string): Promise<void> {
    this.busy = true;
    this.show();
    try {
      await run();
    } catch (e) {
      this.failure = failureText(e, failed);
    } finally {
      this.busy = false;
      this.show();
    }
  }

  private show(): void {
    this.state.set(this.build());
  }

  private build(): PaymentDraftView {
    return {
      draft: this.draft,
      totals: D.totals(this.draft, this.check),
      tipKurus: this.tipKurus,
      busy: this.busy,
      failure: this.failure,
      reversing: this.reversing,
      question: this.question?.message ?? null,
    };
  }
}
