// The texts of the shell's banners: update, denied sync, discarded records, the primary's network.
export interface UpdateOffer {
  version: string;
  required: boolean;
  manual: boolean;
  downloading: boolean;
  percent: number | null;
}

export function updateBanner(u: UpdateOffer): { text: string; progress: number | null; updateNow: boolean; later: boolean } {
  if (u.downloading) {
    const percent = u.percent === null ? null : Math.min(100, Math.max(0, u.percent));
    return {
      text: percent === null ? "Güncelleme indiriliyor…" : `Güncelleme indiriliyor (%${percent})…`,
      progress: percent,
      updateNow: false,
      later: false,
    };
  }
  const head = u.required ? `Güncelleme gerekli: v${u.version}` : `Yeni sürüm mevcut: v${u.version}`;
  return {
    text: u.manual ? `${head} — App Store/TestFlight'tan güncelleyin` : head,
    progress: null,
    updateNow: !u.manual,
    later: !u.required,
  };
}

export function syncDeniedText(denied: number): string | null {
  return denied > 0 ? `${denied} kayıt sunucu tarafından reddedildi ve gönderilemedi. Yöneticinize bildirin.` : null;
}

export function discardedText(count: number | null, labels: readonly string[] = []): string {
  const what =
    count === null
      ? "kasaya ulaşmamış kayıtlar olabilir"
      : `kasaya ulaşmamış ${count} kayıt (sipariş, ödeme ya da masa işlemi) silindi${labels.length > 0 ? ` (${labels.join(", ")})` : ""}`;
  return `Kasada gün kapandı; bu terminalde ${what}. Kasada adisyonları kontrol edip eksik siparişi yeniden girin.`;
}

/**
 * The discarded-records banner for the session's report, or none: a day change that left nothing unsent discarded
 * nothing, and telling the staff to re-enter orders then would send them after checks that are all there.
 */
export function discardedBanner(report: unknown): string | null {
  if (report === null || typeof report !== "object") return null;
  const d = report as { count?: unknown; labels?: unknown };
  if (d.count === 0) return null;
  const labels = Array.isArray(d.labels) ? d.labels.filter((l): l is string => typeof l === "string") : [];
  return discardedText(typeof d.count === "number" ? d.count : null, labels);
}

export function primaryNetworkBanner(localNetwork: boolean, internet: boolean): { tone: "warning" | "info"; text: string } | null {
  if (!localNetwork) {
    return {
      tone: "warning",
      text: "Ağ bağlantısı yok — uydular bu kasaya ulaşamayabilir. Başka cihazda devralma yapılırsa bu cihazdaki işlemler aktarılmaz.",
    };
  }
  if (!internet) {
    return { tone: "info", text: "İnternet bağlantısı yok — nakit satış ve uydular çalışıyor; kart tahsilatı ve bulut senkronu bekleniyor." };
  }
  return null;
}
