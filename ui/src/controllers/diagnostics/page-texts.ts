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

type Bootstrap = { kind?: string; docs?: number; restored?: number; loaded?: number; errors?: number } | null;
/** The data layer's last start, or what it is doing before its first one. */
export function bootstrapLine(b: Bootstrap, busy: boolean): string {
  if (b === null) return busy ? "Bağlanıyor…" : "Henüz çalışmadı";
  const errors = b.errors ? `, ⚠️ ${b.errors} hata` : "";
  if (b.kind === "restored") return `Yedekten kuruldu (${b.restored ?? 0} geri yüklendi, ${b.loaded ?? 0} projekte edildi${errors})`;
  if (b.kind === "fresh") return "Taze kurulum — allData boş, yedek yok";
  return `allData'dan projekte edildi (${b.docs ?? 0} doküman${errors})`;
}

/**
 * The data layer's trouble lines under its counters: documents the other end refused (how many, the last one and
 * why) and pulled data that could not be projected into the local stores.
 */
export function dataLayerLines(
  status: { docsDenied?: unknown; lastDenied?: unknown; lastProjectionError?: unknown },
  time: (iso: string) => string,
): string[] {
  const lines: string[] = [];
  const denied = status.lastDenied as { docId?: unknown; reason?: unknown; at?: unknown } | null | undefined;
  if (Number(status.docsDenied ?? 0) > 0 && denied && typeof denied === "object") {
    lines.push(`${Number(status.docsDenied)} kayıt karşı uçta reddedildi; son: ${String(denied.docId ?? "—")} (${time(String(denied.at ?? ""))}) — ${String(denied.reason ?? "")}`);
  }
  const projection = status.lastProjectionError as { message?: unknown; at?: unknown } | string | null | undefined;
  if (typeof projection === "string" && projection !== "") lines.push(`Çekilen veri yerel kayda yansıtılamadı (—): ${projection}`);
  else if (projection && typeof projection === "object") {
    lines.push(`Çekilen veri yerel kayda yansıtılamadı (${time(String(projection.at ?? ""))}): ${String(projection.message ?? "")}`);
  }
  return lines;
}
