import { describe, expect, it } from "vitest";
import { describeError, KitchenApiError, type KitchenErrorKind } from "../errors";

describe("describeError gives the cook's text for every kind, context and status", () => {
  const rows: [unknown, "pairing" | "status", string][] = [
    [new Error("boom"), "pairing", "Beklenmeyen bir hata oluştu."],
    ["text", "status", "Beklenmeyen bir hata oluştu."],
    [api("unauthorized"), "status", "Bağlantı yetkisi kaldırıldı"],
    [api("network"), "pairing", "Bağlantı yok"],
    [api("server", 503), "status", "Sunucu hatası, biraz sonra tekrar denenecek."],
    [api("invalid-response"), "pairing", "Sunucudan beklenmeyen bir yanıt alındı."],
    [api("rejected", 429), "pairing", "Çok fazla deneme yapıldı, biraz bekleyip tekrar deneyin."],
    [api("rejected", 429), "status", "Çok fazla deneme yapıldı, biraz bekleyip tekrar deneyin."],
    [api("rejected", 403), "pairing", "Bu işletmede mutfak ekranı şu an kapalı."],
    [api("rejected", 409), "pairing", "Bu işletmede eşleşebilecek mutfak ekranı sınırına ulaşıldı. POS'tan kullanılmayanı kaldırın."],
    [api("rejected", 401), "pairing", "Kod geçersiz veya süresi dolmuş. POS'tan yeni kod üretin."],
    [api("rejected", 404), "pairing", "Kod geçersiz veya süresi dolmuş. POS'tan yeni kod üretin."],
    [api("rejected", 403), "status", "Bu işletmede mutfak ekranı şu an kapalı."],
    [api("rejected", 404), "status", "Bu sipariş artık listede değil."],
    [api("rejected", 409), "status", "İşlem kabul edilmedi."],
    [api("rejected"), "status", "İşlem kabul edilmedi."],
  ];
  it.each(rows)("%o in %s", (error, context, text) => {
    expect(describeError(error, context)).toBe(text);
  });
});

function api(kind: KitchenErrorKind, status?: number) {
  return new KitchenApiError(kind, "log", status);
}
