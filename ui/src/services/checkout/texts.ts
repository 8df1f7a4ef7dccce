// The texts of payments, closing and reversal, one table.
import { BUSINESS_DAY_TEXTS } from "../../domain/business-day/rules";
import { formatKurus } from "../../domain/money/amounts";
import { checkLabel } from "../checks";

type No = string | null;

// One table of method labels: the counters' "Store" subjects are these same words.
import { METHOD_LABELS } from "../../domain/reports/counters";
export { METHOD_LABELS };
export const METHOD_WORDS: Readonly<Record<string, string>> = {
  cash: "nakit",
  card: "kart",
  coupon: "kupon",
  gift: "ikram",
  marketplace: "pazaryeri",
};

export const CHECKOUT_TEXTS = {
  tipRule: "Bahşiş yalnız nakit ödemeyle ve sıfırdan büyük kaydedilir.",
  amountPositive: "Ödeme tutarı sıfırdan büyük olmalı.",
  discountNegative: "İndirim tutarı negatif olamaz.",
  payFallback: (no: No) => `${checkLabel(no)}: ödeme kaydedilemedi`,
  payNoDay: "Açık iş günü yok — ödeme kaydedilemez.",
  notFound: "Hesap kaydı bulunamadı; ekranı yenileyin.",
  payClosed: (no: No) => `${checkLabel(no)}: zaten kapalı — ödeme kaydedilemedi.`,
  closedDay: (no: No) => `${checkLabel(no)}: ${BUSINESS_DAY_TEXTS.closedCheck}`,
  exceeds: (no: No, remaining: number) => `${checkLabel(no)}: ödeme tutarı kalan tutarı (${formatKurus(remaining)}) aşıyor.`,
  modeChanged: "Kart ödeme ayarı değişti; ödeme ekranı güncellendi. Kontrol edip yeniden deneyin.",
  cardFailed: (no: No, error: string) => `${checkLabel(no)}: ${error}`,
  payWriteFailed: (no: No) => `${checkLabel(no)}: ödeme yazılamadı`,
  recorded: (amount: number, method: string) => `${formatKurus(amount)} ${METHOD_WORDS[method] ?? method} olarak kaydedildi.`,
  noHandler: "ödeme terminali bağlı değil (uygulama başlangıcında ayarlanmamış).",
  terminalFallback: "terminal iletişim hatası",
  closeNoDayNoEvents: "Açık iş günü yok — hesap kapatılamaz.",
  staleTable: "Masa bilgisi bayat; ekranı yenileyin.",
  unresolved: "Hesap defterinde çözümlenmemiş hareketler var; senkronizasyonu tamamlayıp yeniden deneyin.",
  staleCheck: "Hesap bilgisi bayat; ekranı yenileyin.",
  noCheckDay: (no: No) => `${checkLabel(no)}: iş günü bilgisi eksik — kapatılamaz.`,
  closeNoDay: "Açık iş günü yok — hesap kapatılamaz. Önce İş Günü Aç.",
  remaining: (no: No, m: number) => `${checkLabel(no)}: ${formatKurus(m)} kalan ödeme var — önce tamamı ödenmeli.`,
  overpaid: (no: No, m: number) => `${checkLabel(no)}: ${formatKurus(m)} fazla ödeme var — önce fazla ödemeyi geri alın.`,
  noCloseEvent: "Kapanış kaydı bulunamadı.",
  changedDuringClose: "Kapanış sırasında hesap değişti. Ekranı yenileyip tutarları kontrol edin.",
  closed: (no: No, subtotal: number) => `${checkLabel(no)} kapatıldı (${formatKurus(subtotal)}).`,
  closeFallback: (no: No) => `${checkLabel(no)}: kapatma başarısız`,
  discardFallback: (no: No) => `Boş hesap #${no ?? "—"}: kapatma başarısız`,
  discarded: (no: No) => `Boş hesap #${no ?? "—"} kapatıldı.`,
  alreadyClosed: (no: No) => `${checkLabel(no)}: zaten kapalı.`,
  notEmpty: (no: No) => `${checkLabel(no)}: boş değil, silinemez.`,
  reverseStale: "Hesap bilgisi bayat — lütfen tekrar deneyin.",
  reverseFallback: "Ödeme geri alınamadı",
  reverseNotFound: "Hesap kaydı bulunamadı — lütfen tekrar deneyin.",
  paymentGone: "Ödeme kaydı bu hesapta artık bulunamadı — geri alma iptal edildi.",
  alreadyReversed: (method: string, m: number) => `${METHOD_LABELS[method] ?? method} ödeme (${formatKurus(m)}) zaten geri alınmış.`,
  partial: (m: number) => `Yalnız ödemenin TAM tutarı geri alınabilir (${formatKurus(m)}) — kısmi geri alma desteklenmiyor.`,
  reasonRequired: "Geri alma sebebi zorunlu.",
  reverseNoDay: "Açık iş günü yok — geri alma kaydedilemez.",
  reverseOtherDay: BUSINESS_DAY_TEXTS.closedCheck,
  reversed: (method: string, m: number) => `${METHOD_LABELS[method] ?? method} ödeme (${formatKurus(m)}) muhasebe kaydından geri alındı.`,
} as const;

/** What staff must still do by hand after a reversal, by method. */
export const REVERSAL_NOTES: Readonly<Record<string, string>> = {
  card: " Bu yalnız muhasebe kaydıdır — kart/PayTR terminalinden fiziksel iade AYRICA yapılmalı.",
  marketplace: " Gerçek para iadesi yapılmadı; gerekiyorsa pazaryeri panelinden ayrıca iade yapın.",
  cash: " Kasadan nakit iade yapmayı unutmayın.",
};
