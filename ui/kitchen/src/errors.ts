// The one error every gateway call fails with, and the Turkish texts a cook reads for it.

export type KitchenErrorKind = "unauthorized" | "network" | "server" | "rejected" | "invalid-response";
export type KitchenMode = "lan" | "cloud";

export class KitchenApiError extends Error {
  override readonly name = "KitchenApiError";
  constructor(
    readonly kind: KitchenErrorKind,
    message: string,
    readonly status?: number,
  ) {
    super(message);
  }
}

/** The log texts of the request routine, per mode: [kind or case, LAN, cloud]. */
const REQUEST_TEXTS = {
  unpaired: ["Cihaz eşleştirilmemiş.", "Cihaz eşleştirilmemiş."],
  unreachable: ["Kasaya ulaşılamadı.", "Sunucuya ulaşılamadı."],
  badToken: ["Belirteç geçersiz.", "Belirteç geçersiz."],
  serverPrefix: ["Kasa hatası (", "Sunucu hatası ("],
  notJson: ["Yanıt JSON değil.", "Yanıt JSON değil."],
  badShape: ["Yanıt şemaya uymuyor.", "Yanıt şemaya uymuyor."],
} as const satisfies Record<string, readonly [string, string]>;

export function requestText(which: keyof typeof REQUEST_TEXTS, mode: KitchenMode): string {
  return REQUEST_TEXTS[which][mode === "lan" ? 0 : 1];
}

export type ErrorContext = "pairing" | "status";

const KIND_TEXTS: Record<Exclude<KitchenErrorKind, "rejected">, string> = {
  unauthorized: "Bağlantı yetkisi kaldırıldı",
  network: "Bağlantı yok",
  server: "Sunucu hatası, biraz sonra tekrar denenecek.",
  "invalid-response": "Sunucudan beklenmeyen bir yanıt alındı.",
};

const KITCHEN_CLOSED = "Bu işletmede mutfak ekranı şu an kapalı.";
/** Refusals by [context, status]; `undefined` status is the context's fallback. */
const REJECTED_TEXTS: readonly [ErrorContext | "any", number | undefined, string][] = [
  ["any", 429, "Çok fazla deneme yapıldı, biraz bekleyip tekrar deneyin."],
  ["pairing", 403, KITCHEN_CLOSED],
  ["pairing", 409, "Bu işletmede eşleşebilecek mutfak ekranı sınırına ulaşıldı. POS'tan kullanılmayanı kaldırın."],
  ["pairing", undefined, "Kod geçersiz veya süresi dolmuş. POS'tan yeni kod üretin."],
  ["status", 403, KITCHEN_CLOSED],
  ["status", 404, "Bu sipariş artık listede değil."],
  ["status", undefined, "İşlem kabul edilmedi."],
];

export const UNEXPECTED_TEXT = "Beklenmeyen bir hata oluştu.";

export function describeError(error: unknown, context: ErrorContext): string {
  if (!(error instanceof KitchenApiError)) return UNEXPECTED_TEXT;
  if (error.kind !== "rejected") return KIND_TEXTS[error.kind];
  const row =
    REJECTED_TEXTS.find(([c, s]) => (c === "any" || c === context) && s !== undefined && s === error.status) ??
    REJECTED_TEXTS.find(([c, s]) => c === context && s === undefined);
  return row?.[2] ?? UNEXPECTED_TEXT;
}
