// What the store dashboard derives from the read model: its tabs and badges, the open-check cards, late online
// payments, which marketplace orders show, and the texts of every list. Pure, so the screen only shows them.
import type { CheckProjection } from "../../domain/check/projection-types";
import type { MarketplaceOrder } from "../../domain/marketplace/order-fold";
import { lineAmount } from "../../domain/money/amounts";

export const DASHBOARD_TABS = [
  { key: "masalar", label: "Masalar" },
  { key: "hesaplar", label: "Hesaplar" },
  { key: "kroki", label: "Kroki" },
  { key: "siparisler", label: "Siparişler" },
  { key: "pazaryeri", label: "Pazaryeri" },
  { key: "odemeler", label: "Ödemeler" },
  { key: "bildirimler", label: "Bildirimler" },
  { key: "tani", label: "Tanı" },
] as const;
export type DashboardTab = (typeof DASHBOARD_TABS)[number]["key"];

export const DASHBOARD_TEXTS = {
  fastSaleMissing: "Hızlı Satış masası henüz hazır değil; birkaç saniye sonra tekrar deneyin.",
  takeawayMissing: "Paket Servis masası henüz hazır değil; birkaç saniye sonra tekrar deneyin.",
  noChecks: "Açık hesap bulunmamaktadır.",
  noQrOrders: "Bekleyen yeni mutfak/bar siparişi bulunmamaktadır.",
  noIntents: "Onay bekleyen mobil veya masa ödemesi bulunmamaktadır.",
  noMarketplace: "Bekleyen pazaryeri siparişi bulunmamaktadır.",
  noWaiterCalls: "Bekleyen garson çağrısı yok",
  noCancellations: "Bekleyen iptal talebi yok",
  emptyQr: (n: number) => `Menüyü açıp sipariş vermeyen misafirlerden kalan ${n} boş QR adisyonu var.`,
  consistency: (n: number) => `Veri tutarlılığı uyarısı (${n})`,
  more: (n: number) => `+${n} ürün daha`,
  late: (label: string) =>
    `Sunucu ödeme sonucunu ${label.toLocaleLowerCase("tr-TR")} durumunda onaylamadı — adisyon bu ödemeyi henüz düşmedi. Kartın gerçekten çekilip çekilmediğini PayTR panelinden kontrol edin.`,
  systemRejected: "Otomatik reddedildi: pazaryeri eklentisi ya da şube erişimi kapalı.",
} as const;

export const REASON_TEXTS: Readonly<Record<string, string>> = {
  closed_business_day: "Kasada gün sonu alınmış güne ait adisyon; kasadaki kayıt geçerlidir. Bu adisyona işlem yapılmaz, masayı ve gün sonunu engellemez.",
  foreign_business_day: "Önceki (kapanmış) bir iş gününe ait adisyon; kasadaki kayıt geçerlidir. Bu adisyona işlem yapılmaz, masayı ve gün sonunu engellemez.",
  overpaid: 'Fazla ödeme: önce "Ödemeleri Göster"den fazla ödemeyi geri alın, sonra hesabı kapatın.',
  table_missing: "Adisyonun bağlı olduğu masa bulunamadı.",
};

export const INTENT_STATUS: Readonly<Record<string, { label: string; tone: "amber" | "blue" | "green" | "red" | "grey" }>> = {
  CREATED: { label: "Onay Bekliyor", tone: "amber" },
  PROCESSING: { label: "İşleniyor", tone: "blue" },
  PROVIDER_APPROVED: { label: "Mutabakat Bekliyor", tone: "blue" },
  APPROVED: { label: "Tamamlandı", tone: "green" },
  FAILED: { label: "Başarısız", tone: "red" },
  REVIEW: { label: "İnceleme Gerekiyor (kart çekildi)", tone: "red" },
  RESOLVED: { label: "İnceleme Kapatıldı", tone: "grey" },
};
export const PLATFORM_NAMES: Readonly<Record<string, string>> = { getir: "Getir", trendyol: "Trendyol", yemeksepeti: "Yemeksepeti", fake: "Test" };
export const MARKETPLACE_STATUS: Readonly<Record<string, string>> = {
  received: "Yeni",
  accepted: "Kabul edildi",
  preparing: "Hazırlanıyor",
  ready: "Hazır",
  dispatched: "Kuryede",
  delivered: "Teslim edildi",
  rejected: "Reddedildi",
  cancelled: "İptal edildi",
};
/** The next step each marketplace status offers, with its button. */
export const MARKETPLACE_NEXT: Readonly<Record<string, { status: string; label: string }>> = {
  accepted: { status: "preparing", label: "Hazırlanıyor" },
  preparing: { status: "ready", label: "Hazır" },
  ready: { status: "dispatched", label: "Kuryeye verildi" },
  dispatched: { status: "delivered", label: "Teslim edildi" },
};
export const REJECT_REASONS = [
  { reason: "out_of_stock", label: "Ürün yok" },
  { reason: "busy", label: "Yoğunluk" },
  { reason: "closing", label: "Kapanış" },
  { reason: "other", label: "Diğer" },
] as const;

export const LATE_AFTER_MS = 180_000;
export const SYSTEM_REJECTION_SHOWN_MS = 12 * 3_600_000;
export const CONSISTENCY_SETTLE_MS = 8_000;

const ms = (t: unknown) => (typeof t === "number" ? t : Date.parse(String(t)));

export const isLateIntent = (i: { status: string; updatedAt?: unknown }, nowMs: number) =>
  (i.status === "PROCESSING" || i.status === "PROVIDER_APPROVED") && nowMs - ms(i.updatedAt) > LATE_AFTER_MS;

/** Every order but delivered ones; a rejected one only when the system rejected it within the last 12 hours. */
export function visibleMarketplaceOrders(orders: readonly MarketplaceOrder[], nowMs: number): MarketplaceOrder[] {
  return orders.filter((o) => {
    if (o.status === "delivered") return false;
    if (o.status !== "rejected") return true;
    return o.rejectedBySystem && o.receivedAt !== null && nowMs - ms(o.receivedAt) < SYSTEM_REJECTION_SHOWN_MS;
  });
}

export const workableOpenChecks = (ps: readonly CheckProjection[], openDayId: string | null) =>
  ps.filter((p) => p.status === "open" && (p.businessDayId === null || p.businessDayId === openDayId));

export interface BadgeInputs {
  projections: readonly CheckProjection[];
  openDayId: string | null;
  qrOrders: readonly { status: string }[];
  marketplace: readonly { status: string }[];
  intents: readonly { status: string }[];
  notifications: readonly { status: string }[];
}
export function badges(i: BadgeInputs): Partial<Record<DashboardTab, number>> {
  return {
    hesaplar: workableOpenChecks(i.projections, i.openDayId).length,
    siparisler: i.qrOrders.filter((o) => o.status === "WAITING" || o.status === "READY").length,
    pazaryeri: i.marketplace.filter((o) => o.status === "received").length,
    odemeler: i.intents.filter((x) => x.status === "FAILED").length,
    bildirimler: i.notifications.filter((n) => n.status === "OPEN").length,
  };
}

/** A check card's product rows: active lines summed by name. */
export function summedProducts(p: CheckProjection): { name: string; quantity: number; amountKurus: number }[] {
  const out = new Map<string, { name: string; quantity: number; amountKurus: number }>();
  for (const l of p.lines) {
    if (!(l.activeQuantity > 0)) continue;
    const row = out.get(l.productNameSnapshot) ?? { name: l.productNameSnapshot, quantity: 0, amountKurus: 0 };
    row.quantity += l.activeQuantity;
    row.amountKurus += lineAmount(l.unitPriceKurus, l.activeQuantity);
    out.set(l.productNameSnapshot, row);
  }
  return [...out.values()];
}

/** How many rows (from the end) do not fit: a row fits when its bottom lies within the body's inner bottom (0.5 px). */
export function hiddenRowCount(rowBottoms: readonly number[], bodyBottom: number, paddingBottom: number): number {
  const limit = bodyBottom - paddingBottom + 0.5;
  const fitting = rowBottoms.findIndex((b) => b > limit);
  return fitting < 0 ? 0 : rowBottoms.length - fitting;
}

/** The tab bar's scroll as measured: its scroll position and widths, and the active tab's place inside it. */
export interface TabBarBox {
  scrollLeft: number;
  clientWidth: number;
  scrollWidth: number;
  /** The active tab's left edge and width, in the bar's scrolled content. */
  active: { left: number; width: number } | null;
}

const MORE_HIDDEN_PX = 2;
const ACTIVE_LEFT_MARGIN_PX = 16;
const RIGHT_KEPT_FREE_PX = 48;

/** Whether more tabs lie to the right (over 2 px hidden). */
export function moreTabsRight(box: Omit<TabBarBox, "active">): boolean {
  return box.scrollWidth - box.clientWidth - box.scrollLeft > MORE_HIDDEN_PX;
}

/**
 * Where the bar should scroll to bring the active tab into view, or null when it is in view: 16 px kept on its
 * left, and 48 px on its right while the bar can scroll further.
 */
export function activeTabScroll(box: TabBarBox): number | null {
  if (box.active === null) return null;
  const max = Math.max(0, box.scrollWidth - box.clientWidth);
  const { left, width } = box.active;
  const right = left + width;
  const clamp = (x: number) => Math.min(max, Math.max(0, x));
  if (left - ACTIVE_LEFT_MARGIN_PX < box.scrollLeft) return clamp(left - ACTIVE_LEFT_MARGIN_PX);
  const freeRight = right + RIGHT_KEPT_FREE_PX <= box.scrollWidth ? RIGHT_KEPT_FREE_PX : 0;
  if (right + freeRight > box.scrollLeft + box.clientWidth) {
    const target = clamp(right + freeRight - box.clientWidth);
    return target === box.scrollLeft ? null : target;
  }
  return null;
}
