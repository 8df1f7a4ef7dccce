// The payment terminal's texts: settings, device sync, clean-up, charge and reconciliation log lines.
export const TERMINAL_TEXTS = {
  description: "Ödeme Terminali (inPOS)",
  syncNeeds: "Senkronizasyon için URL, e-posta, VKN ve şifre gerekli.",
  loginFailed: (t: string) => `inPOS oturumu açılamadı: ${t}`,
  listFailed: (t: string) => `Cihaz listesi alınamadı: ${t}`,
  noDevices: "Terminal tarafında kayıtlı cihaz bulunamadı.",
  synced: (n: number) => `${n} cihaz senkronize edildi.`,
  clearNeeds: "Temizlik için URL, e-posta ve şifre gerekli.",
  noMatch: "Temizlenecek eşleşme (matchId) bulunamadı.",
  ordersFailed: (t: string) => `Sipariş listesi alınamadı: ${t}`,
  nothingPending: "Bekleyen sipariş bulunamadı.",
  cleared: (found: number, cleared: number, failed: number) =>
    `${found} bekleyen sipariş bulundu, ${cleared} temizlendi${failed > 0 ? `, ${failed} silinemedi` : ""}.`,
  orderIdNotJournaled: "[charge] orderId deneme kaydına yazılamadı",
  timeoutUnsettled: "[charge] zaman aşımında TSM siparişi silinemedi; deneme mutabakata bırakıldı",
  recorderFailed: "[reconcilePendingCharges] onaylı ödeme yazılamadı",
  publishFailed: "inPOS bilgisi uydulara verilemedi",
  fetchFailed: "inPOS bilgisi kasadan alınamadı",
  cancelUnconfirmed: "[cancelAll] terminal iptali doğrulanamadı:",
  cancelFailed: "[cancelAll] terminal iptali başarısız:",
  bypassRef: "Manuel Onay (Bypass)",
  deviceUpdateFailed: (t: string) => `Cihaz güncellenemedi: ${t}`,
} as const;

/** Reasons a charge ends with before or beside the terminal. */
export const CHARGE_REASONS = {
  dayClosed: "business_day_closed",
  disabled: "inpos_disabled",
  credentialsMissing: "inpos_credentials_missing",
  deviceMissing: "inpos_device_missing",
  matchMissing: "inpos_match_id_missing",
  cancelledByStaff: "cancelled_by_staff",
  sessionEnded: "session_ended",
} as const;
