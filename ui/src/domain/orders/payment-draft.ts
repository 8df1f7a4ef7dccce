// The payment being prepared on the payment screen: what is selected, the keypad's text, a discount, a split into
// shares. Pure functions over an immutable state and the check's projection; each operation may give a notice.
import type { CheckProjection } from "../check/projection-types";
import { formatKurus, parseKurus, percentOf, splitEqually } from "../money/amounts";

export type Discount = { kind: "none" } | { kind: "percent"; value: number } | { kind: "amount"; valueKurus: number };
export interface SplitPlan {
  shares: readonly number[];
  index: number;
}

export interface DraftState {
  allSelected: boolean;
  numpad: string;
  cashReceivedKurus: number;
  discount: Discount;
  splitPlan: SplitPlan | null;
}

export type PaymentMethod = "cash" | "card" | "coupon" | "gift";
export const PAYMENT_BUTTONS: readonly { method: PaymentMethod; label: string }[] = [
  { method: "cash", label: "Nakit" },
  { method: "card", label: "Kart" },
  { method: "coupon", label: "Kupon" },
  { method: "gift", label: "İkram" },
];

export const DRAFT_TEXTS = {
  percentApplied: (p: number) => `%${p} indirim uygulandı.`,
  amountApplied: (m: number) => `${formatKurus(m)} indirim uygulandı.`,
  invalidDiscount: "Lütfen geçerli bir indirim tutarı giriniz!",
  nothingSelected: "Ödeme yapılacak ürün seçilmedi!",
  discountTooLarge: "İndirim tutarı ödenecek toplam tutardan büyük veya eşit olamaz!",
  selectFirst: "Lütfen önce ödenecek ürünleri seçiniz!",
  noSplitWithDiscount: "İndirimli hesap bölünemez; önce indirimi kaldırın.",
  sharesAtLeastTwo: "Pay sayısı en az 2 olan bir tam sayı olmalı.",
  negativeSplit: "Bölünecek tutar negatif olamaz.",
  split: (n: number, share: number) => `Tutar ${n} kişiye bölündü. Kişi başı: ${formatKurus(share)}`,
  notOpen: "Bu hesap artık açık değil.",
  nothingLeft: "Ödenecek tutar kalmadı.",
  partWithDiscount: "İndirim varken alınan miktar ödenecek tutardan az olamaz.",
} as const;

/** At least 992 px counts as a wide screen: there the remaining amount starts on the to-pay side. */
export const WIDE_SCREEN_PX = 992;

export const newDraft = (o: { windowWidth: number }): DraftState => ({
  allSelected: o.windowWidth >= WIDE_SCREEN_PX,
  numpad: "",
  cashReceivedKurus: 0,
  discount: { kind: "none" },
  splitPlan: null,
});

/** Kuruş as "." decimal text without grouping: 5000 → "50", 5050 → "50.50"; `fixed` always gives two decimals. */
export function plainAmount(kurus: number, o: { fixed?: boolean } = {}): string {
  const sign = kurus < 0 ? "-" : "";
  const abs = Math.abs(kurus);
  const lira = Math.floor(abs / 100);
  const rest = abs % 100;
  return o.fixed === true || rest !== 0 ? `${sign}${lira}.${String(rest).padStart(2, "0")}` : `${sign}${lira}`;
}

export interface DraftTotals {
  baseKurus: number;
  discountKurus: number;
  dueKurus: number;
  changeKurus: number;
  splitDisabled: boolean;
}

export function totals(s: DraftState, p: CheckProjection | null): DraftTotals {
  const base = s.allSelected ? (p?.remainingKurus ?? 0) : 0;
  const d = s.discount;
  let discount = 0;
  if (base > 0 && d.kind === "percent") discount = percentOf(base, d.value);
  else if (base > 0 && d.kind === "amount") discount = Math.min(base, d.valueKurus);
  discount = Math.max(0, discount);
  const due = Math.max(0, base - discount);
  return { baseKurus: base, discountKurus: discount, dueKurus: due, changeKurus: s.cashReceivedKurus - due, splitDisabled: !(due > 0) || d.kind !== "none" };
}

export type Step = { state: DraftState; notice?: string };

export const setAllSelected = (s: DraftState, all: boolean): DraftState => ({ ...s, allSelected: all });

export const setCash = (s: DraftState, kurus: number): DraftState => ({
  ...s,
  cashReceivedKurus: kurus,
  numpad: kurus === 0 ? "" : plainAmount(kurus),
  splitPlan: null,
});
export const setExactCash = (s: DraftState, p: CheckProjection | null) => setCash(s, totals(s, p).dueKurus);
export const addCashKurus = (s: DraftState, kurus: number) => setCash(s, s.cashReceivedKurus + kurus);
export const clearNumpad = (s: DraftState): DraftState => ({ ...s, numpad: "", cashReceivedKurus: 0, splitPlan: null });

export function pressNumpad(s: DraftState, key: string): DraftState {
  if (key === "✔") return { ...s, numpad: "" };
  const base = s.splitPlan !== null ? "" : s.numpad;
  let next: string;
  if (key === ".") {
    if (base.includes(".")) return s;
    next = base === "" ? "0." : `${base}.`;
  } else if (/^[0-9]$/.test(key)) {
    next = base + key;
    const dot = next.indexOf(".");
    if (dot >= 0 && next.length - dot - 1 > 2) return s;
  } else {
    return s;
  }
  const parsed = parseKurus(next.replace(/[.,]$/, "")) ?? 0;
  return { ...s, numpad: next, cashReceivedKurus: parsed, splitPlan: null };
}

export const setDiscountPercent = (s: DraftState, p: number): Step => ({ state: { ...s, discount: { kind: "percent", value: p } }, notice: DRAFT_TEXTS.percentApplied(p) });
export const clearDiscount = (s: DraftState): DraftState => ({ ...s, discount: { kind: "none" } });

export function applyDirectCashDiscount(s: DraftState, p: CheckProjection | null, text: string): Step {
  const amount = parseKurus(text) ?? 0;
  const base = totals(s, p).baseKurus;
  if (!(amount > 0)) return { state: s, notice: DRAFT_TEXTS.invalidDiscount };
  if (!(base > 0)) return { state: s, notice: DRAFT_TEXTS.nothingSelected };
  if (amount >= base) return { state: s, notice: DRAFT_TEXTS.discountTooLarge };
  return { state: { ...s, discount: { kind: "amount", valueKurus: amount } }, notice: DRAFT_TEXTS.amountApplied(amount) };
}

export function dividePayment(s: DraftState, p: CheckProjection | null, n: number): Step {
  const t = totals(s, p);
  if (!(t.dueKurus > 0)) return { state: s, notice: DRAFT_TEXTS.selectFirst };
  if (s.discount.kind !== "none") return { state: s, notice: DRAFT_TEXTS.noSplitWithDiscount };
  if (!Number.isInteger(n) || n < 2) return { state: s, notice: DRAFT_TEXTS.sharesAtLeastTwo };
  const shares = splitEqually(t.dueKurus, n);
  const first = shares[0]!;
  return {
    state: { ...s, cashReceivedKurus: first, numpad: plainAmount(first, { fixed: true }), splitPlan: { shares, index: 0 } },
    notice: DRAFT_TEXTS.split(n, first),
  };
}

export type Intent = { ok: true; amountKurus: number; discountKurus: number } | { ok: false; notice: string };

export function intent(s: DraftState, p: CheckProjection | null): Intent {
  if (p === null || p.status !== "open") return { ok: false, notice: DRAFT_TEXTS.notOpen };
  const t = totals(s, p);
  if (!(t.dueKurus > 0)) return { ok: false, notice: s.allSelected ? DRAFT_TEXTS.nothingLeft : DRAFT_TEXTS.nothingSelected };
  const received = s.cashReceivedKurus;
  if (received > 0 && received < t.dueKurus) {
    if (s.discount.kind !== "none") return { ok: false, notice: DRAFT_TEXTS.partWithDiscount };
    return { ok: true, amountKurus: received, discountKurus: 0 };
  }
  return { ok: true, amountKurus: t.dueKurus, discountKurus: t.discountKurus };
}

export function afterPaymentRecorded(s: DraftState): DraftState {
  const plan = s.splitPlan;
  const dropped: DraftState = { ...s, discount: { kind: "none" } };
  if (plan !== null && plan.index + 1 < plan.shares.length) {
    const index = plan.index + 1;
    const share = plan.shares[index]!;
    return { ...dropped, splitPlan: { shares: plan.shares, index }, cashReceivedKurus: share, numpad: plainAmount(share, { fixed: true }) };
  }
  return { ...dropped, splitPlan: null, cashReceivedKurus: 0, numpad: "" };
}

/** The amount fields: typing stays within digits, one "." or "," and two decimals. */
export const AMOUNT_TYPING = /^\d*([.,]\d{0,2})?$/;
export const AMOUNT_FIELD_TEXTS = { required: "Tutar giriniz.", invalid: "Geçersiz tutar (örn. 12.50)." } as const;

export const TIP_LIMIT_KURUS = 500_000;
export const TIP_TEXTS = { outOfRange: "Bahşiş 0 ile 5.000 TL arasında olmalı.", cardOnly: "Bahşiş yalnız nakit ödemeyle kaydedilir; bu ödemeye eklenmedi." } as const;

/** The tip typed in its dialog: empty is none; above the limit is refused. */
export function parseTip(text: string): { ok: true; kurus: number } | { ok: false; notice: string } {
  if (text.trim() === "") return { ok: true, kurus: 0 };
  const kurus = parseKurus(text);
  if (kurus === undefined) return { ok: false, notice: AMOUNT_FIELD_TEXTS.invalid };
  if (kurus > TIP_LIMIT_KURUS) return { ok: false, notice: TIP_TEXTS.outOfRange };
  return { ok: true, kurus };
}

/** The tip that goes with a payment by this method: cash only; with another method it waits for a later one. */
export const tipFor = (method: PaymentMethod, tipKurus: number) =>
  tipKurus > 0 && method !== "cash" ? { tip: 0, notice: TIP_TEXTS.cardOnly } : { tip: tipKurus };
