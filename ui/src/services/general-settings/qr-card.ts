// The table's QR card: the online menu's signed address for the table, made by the management portal. Every
// part of the address is URL-encoded, so a table id or slug with blanks or slashes stays one path segment.
import type { RestaurantInfo } from "./general-settings";

export const QR_TEXTS = {
  noSlug: 'QR kod oluşturulamadı: Ayarlar → İşletme Bilgileri altında "Mağaza Slug\'ı" tanımlı değil.',
  unsigned: (portal: string) => `İmzalı masa QR kartları yönetim portalından (${portal}) oluşturulur ve yazdırılır.`,
  noPrinter: "QR kod yazdırılamadı: kayıtlı yazıcı yok.",
  printFailed: (text: string) => `QR kod yazdırılamadı: ${text}`,
  defaultOwner: "Aktif Kullanici",
} as const;

export type QrCardResult = { ok: true; url: string } | { ok: false; message: string };

export function tableQrUrl(o: { menuBase: string; portal: string; info: RestaurantInfo; tableId: string }): QrCardResult {
  const slug = o.info.slug?.trim() ?? "";
  if (slug === "") return { ok: false, message: QR_TEXTS.noSlug };
  const signature = o.info.tableQrSigs?.[o.tableId];
  if (signature === undefined || signature === "") return { ok: false, message: QR_TEXTS.unsigned(o.portal) };
  const base = o.menuBase.replace(/\/+$/, "");
  return { ok: true, url: `${base}/${encodeURIComponent(slug)}/table/${encodeURIComponent(o.tableId)}?s=${encodeURIComponent(signature)}` };
}
