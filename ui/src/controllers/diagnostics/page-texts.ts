// The "Tanı" page's labels and lines, as data read by one function each.
export const DIAGNOSTICS_PAGE = {
  reportExplanation:
    "Son 500 teknik günlük kaydı ve cihaz özeti destek ekibine gönderilir. Kişisel veriler (e-posta, telefon, kart, kimlik numarası, IP) sunucuda maskelenir; rapor 30 gün saklanır.",
} as const;

const SYNC_LABELS: Record<string, string> = {
  offline: "Kapalı / Konfigüre Edilmedi", connecting: "Bağlanıyor", syncing: "Eşitleniyor", idle: "Güncel (Bekliyor)", error: "Hata", kapalı: "Bağlı Değil",
};
export const pageSyncLabel = (state: string): string => SYNC_LABELS[state] ?? state;

const BADGES: Record<string, string> = { pending: "warning", sent: "success", failed: "danger" };
export const outboxBadge = (status: string): string => BADGES[status] ?? "";

export function remoteLine(remote: unknown): string {
  if (remote === null || typeof remote !== "object") return "Ayrı bulut senkron durumu yok (web modunda yerel katman doğrudan buluta bağlıdır)";
  const r = remote as { remoteConfigured?: unknown; docsPushed?: unknown; docsPulled?: unknown; pendingChanges?: unknown; docsDenied?: unknown; lastError?: unknown };
  if (r.remoteConfigured === false) return "Bulut hedefi yok (işletme oturumu ya da senkron belirteci bekleniyor)";
  let line = `push: ${Number(r.docsPushed ?? 0)} / pull: ${Number(r.docsPulled ?? 0)} · bekleyen: ${r.pendingChanges ?? "—"}`;
  if (Number(r.docsDenied ?? 0) > 0) line += ` · reddedilen: ${Number(r.docsDenied)}`;
  if (typeof r.lastError === "string" && r.lastError !== "") line += ` — ${r.lastError}`;
  return line;
}
