// One rule turns any failure into the Turkish sentence a screen shows, with the screen's context in front.
import { UserFacingError } from "../../shared/error-kinds";
import { InfraError, PrinterError } from "./error-kinds";

export const CLASS_TEXTS = {
  validation: "Girilen bilgi geçersiz. Alanları kontrol edip tekrar deneyin.",
  conflict: "Kayıt başka bir cihazda değişti. Ekranı yenileyip tekrar deneyin.",
  not_found: "Kayıt bulunamadı. Ekranı yenileyip tekrar deneyin.",
  permission: "Yetki reddedildi. Giriş bilgilerini veya kullanıcı yetkisini kontrol edin.",
  timeout: "İşlem zaman aşımına uğradı. Tekrar deneyin.",
  pairing_rejected:
    "Ana kasa eşleşmeyi reddetti. İki cihazda aynı uygulama sürümünün kurulu olduğundan emin olun.",
  pairing_identity: "Bulunan cihaz bir Tezgaro ana kasası olarak doğrulanamadı.",
  primary_not_found:
    "Yerel ağda açık bir ana kasa bulunamadı. Ana kasanın açık ve aynı ağda olduğundan emin olun.",
  lan_unreachable:
    "Ana kasaya ulaşılamadı. Aynı ağda olduğunuzdan ve bu cihazda Yerel Ağ izninin verildiğinden emin olun.",
  network: "Bağlantı kurulamadı. Ağ bağlantısını kontrol edip tekrar deneyin.",
  printer_not_allowed: "Yazıcı kayıtlı değil. Ayarlar › Yazıcılar'dan yazıcıyı kaydedin.",
  printer_unreachable: "Yazıcıya ulaşılamadı; açık ve ağa bağlı olduğundan emin olun.",
  printer_connection_lost: "Yazıcı bağlantısı yazdırma sırasında koptu; yazıcıyı kontrol edip tekrar deneyin.",
  printer_invalid_address: "Yazıcı adresi geçersiz. Ayarlar › Yazıcılar'dan IP adresini düzeltin.",
  printer_discovery_failed: "Ağda yazıcı aranamadı. Ağ bağlantısını kontrol edip tekrar deneyin.",
  printer_failed: "Yazdırılamadı; yazıcıyı kontrol edin.",
  unknown: "Beklenmeyen bir hata oluştu. Tekrar deneyin.",
} as const;
export type ErrorClass = keyof typeof CLASS_TEXTS | "user_facing";

const NETWORK_CODES = new Set(["ECONNREFUSED", "ECONNRESET", "ENOTFOUND", "EHOSTUNREACH", "ENETUNREACH", "EAI_AGAIN"]);

function member(value: unknown, key: string): unknown {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>)[key] : undefined;
}

function isValidationFailure(failure: unknown): boolean {
  const issues = member(failure, "issues");
  return member(failure, "name") === "ZodError" || (Array.isArray(issues) && issues.length > 0);
}

export function errorClass(failure: unknown): ErrorClass {
  if (failure instanceof UserFacingError) return "user_facing";
  if (failure instanceof PrinterError || failure instanceof InfraError) return failure.code;
  if (isValidationFailure(failure)) return "validation";
  const name = member(failure, "name");
  const code = member(failure, "code");
  const status = member(failure, "status");
  if (status === 409 || name === "conflict") return "conflict";
  if (status === 401 || status === 403 || name === "unauthorized" || name === "forbidden") return "permission";
  if (status === 404 || name === "not_found") return "not_found";
  if (status === 408 || status === 504 || name === "TimeoutError" || code === "ETIMEDOUT") return "timeout";
  if (typeof code === "string" && NETWORK_CODES.has(code)) return "network";
  return "unknown";
}

function trimContext(context: string): string {
  return context.trim().replace(/[\s:—–-]+$/u, "");
}

export function userText(failure: unknown, context = ""): string {
  const cls = errorClass(failure);
  const text = cls === "user_facing" ? (failure as UserFacingError).message : CLASS_TEXTS[cls];
  const head = trimContext(context);
  return head === "" ? text : `${head}: ${text}`;
}

export function isNotFound(failure: unknown): boolean {
  if (failure instanceof InfraError) return failure.code === "not_found" || failure.status === 404;
  return member(failure, "status") === 404 || member(failure, "name") === "not_found";
}

const TERMINAL_TEXTS: Readonly<Record<string, string>> = {
  declined: "Kart reddedildi.",
  timeout: "Terminal zamanında yanıt vermedi.",
  pending_status: "Terminal zamanında yanıt vermedi.",
  aborted: "Terminal işlemi durduruldu.",
  cancelled_by_staff: "İşlem kasiyer tarafından iptal edildi.",
  session_ended: "Oturum kapandığı için terminal işlemi iptal edildi.",
  order_not_found: "Terminalde sipariş bulunamadı.",
  inpos_disabled: "Ödeme terminali entegrasyonu kapalı. Ayarlar › Ödeme Terminali'nden etkinleştirin.",
  inpos_credentials_missing: "Ödeme terminali giriş bilgileri eksik. Ayarlar › Ödeme Terminali'ni kontrol edin.",
  inpos_device_missing: "Varsayılan ödeme cihazı seçilmemiş. Ayarlar › Ödeme Terminali'ni kontrol edin.",
  inpos_match_id_missing: "Ödeme terminali eşleştirme kimliği eksik. Ayarlar › Ödeme Terminali'ni kontrol edin.",
  business_day_closed: "İş günü kapandığı için terminal tahsilatı başlatılamadı.",
};

export function terminalText(code: string): string {
  if (Object.hasOwn(TERMINAL_TEXTS, code)) return TERMINAL_TEXTS[code]!;
  if (code.startsWith("unexpected_status:")) return "Terminal beklenmeyen bir durum bildirdi.";
  return "Terminal ile iletişim kurulamadı.";
}
