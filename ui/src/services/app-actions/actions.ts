import { swallow } from "../../shared/swallowed";
// Shell-level actions that belong to no one screen: their confirmations, the refusals of a local reset, the
// firewall offer on a primary and the start-up reconciliation summary.

export interface Confirmation {
  title: string;
  message: string;
  danger: boolean;
  onConfirm: () => void | Promise<void>;
}

const bullets = (lines: readonly string[]): string => lines.map((l) => `• ${l}`).join("\n");

export function confirmation(options: { title: string; lead?: string; lines: readonly string[]; danger: boolean; onConfirm: Confirmation["onConfirm"] }): Confirmation {
  const body = bullets(options.lines);
  return { title: options.title, message: options.lead ? `${options.lead}\n${body}` : body, danger: options.danger, onConfirm: options.onConfirm };
}

export const CONFIRM_TEXTS = {
  clearPendingOrders: {
    title: "inPOS TSM'deki bekleyen siparişler silinsin mi?",
    lines: [
      "TSM'de PENDING/OPEN/LOCKED durumundaki tüm siparişler kalıcı olarak silinecek.",
      "Onaylanmış (APPROVED/CLOSED) siparişlere dokunulmaz.",
      "Bu işlem geri alınamaz.",
    ],
  },
  closeBusinessDay: {
    title: "İş günü kapatılsın mı?",
    lines: [
      'Gün sonu arşivlendikten hemen sonra yeni iş günü OTOMATİK açılır (fiziksel POS terminallerindeki gibi) — elle "İş Günü Aç" yapmaya gerek yok.',
      "Açık (ödenmemiş) adisyon varsa kapatma reddedilir.",
    ],
  },
  resetLocalData: {
    title: "Yerel veri sıfırlansın mı?",
    lines: [
      'Bu işlem gün sonu DEĞİLDİR: iş günü kapatılmaz, gün yedeği alınmaz (gün sonu için "Gün Sonu" ekranını kullanın).',
      "Bu terminalin yerel verisi (`settings` HARİÇ, allData dahil) silinip yeniden yüklenecek.",
      'Bu işlem geri alınamaz; önce yedek almanız önerilir ("Yedek Al").',
      "Bulut veritabanı bu işlemle silinmez.",
    ],
    primary:
      "Bu terminal Primary olduğu için yerel ağ sunucusundaki (ServerDB) paylaşılan kopya da silinecek; veriler buluttan yeniden iner.",
    satellite: "Bu terminal Secondary — yalnız KENDİ yerel önbelleği silinir; Primary'nin sunucusundaki veri ETKİLENMEZ.",
  },
  resetApp: {
    title: "Bu cihazı sıfırlamak istediğinize emin misiniz?",
    lines: [
      "Bu cihazdaki yerel veri ve terminal rolü silinecek; uygulama yeniden açılacak.",
      "İşletmeniz, hesabınız ve diğer cihazlar ETKİLENMEZ; veriler Ana Terminal/buluttan yeniden iner.",
      "Bulutla eşitlenmemiş (gönderilmemiş) veri varsa bu cihazda kaybolur.",
    ],
  },
  changeRole: {
    title: "Terminal rolünü değiştirmek istiyor musunuz?",
    lines: ["Bu cihaz Ana Terminal ise diğer cihazların bağlantısı kesilir.", "Rol seçim ekranı açılır; verileriniz ve oturumunuz korunur."],
  },
  firewall: {
    title: "Güvenlik duvarı diğer terminalleri engelliyor",
    lead: 'Windows güvenlik duvarı bu ağda diğer terminallerin bu ana kasaya bağlanmasını engelliyor; uydular "Ana kasaya ulaşılamıyor" ekranında kalır.',
    lines: ["Onaylarsanız Windows yönetici izni ister ve Tezgaro POS için yerel ağ bağlantısına izin verilir."],
  },
} as const;

export const ACTION_TEXTS = {
  pendingChargesUnchecked: "Bekleyen kart işlemleri kontrol edilemedi; uygulamayı yeniden başlatıp tekrar deneyin.",
  pendingPrintsUnchecked: "Bekleyen yazıcı işleri kontrol edilemedi; uygulamayı yeniden başlatıp tekrar deneyin.",
  firewallManaged:
    "Bu bilgisayarın güvenlik duvarı kurum ilkesiyle yönetiliyor; yerel izin geçerli olmaz ve uydular bu ana kasaya bağlanamaz. Bilgisayarı yöneten BT sorumlusundan Tezgaro POS için yerel ağdan gelen bağlantıya izin vermesini isteyin.",
  firewallFailed:
    'Güvenlik duvarı izni verilemedi: uydular bu ana kasaya bağlanamaz. Denetim Masası › Windows Defender Güvenlik Duvarı › "Bir uygulamaya izin ver" bölümünde Tezgaro POS için Özel ve Ortak kutularını işaretleyin.',
  firewallAllowed: "Güvenlik duvarı izni verildi: uydular bu ana kasaya bağlanabilir.",
  printNoTable: "Adisyon yazdırılamadı: masa bulunamadı.",
  printNoPrinter: "Adisyon yazdırılamadı: kayıtlı yazıcı yok.",
} as const;

export interface LocalResetConditions {
  hasSession: boolean;
  isPrimary: boolean;
  data: { attached: boolean; syncState: string; pendingProjections: number };
  /** The hub's cloud link on a primary: null when no remote is configured. */
  remote?: { state: string } | null;
}

/** Why the local data may not be emptied now, or null when it may. */
export function localResetRefusal(c: LocalResetConditions): string | null {
  if (!c.hasSession) return "terminal oturumu yok.";
  const { attached, syncState, pendingProjections } = c.data;
  if (!attached || syncState !== "idle" || pendingProjections > 0) {
    return `yerel senkron tamamlanmamış (durum: ${syncState}, bekleyen: ${pendingProjections}); gönderilmemiş veri kaybolabilir. Senkron tamamlanınca tekrar deneyin.`;
  }
  if (!c.isPrimary) return null;
  if (!c.remote) return "bulut senkronu yapılandırılmamış; silinen veri buluttan geri alınamaz.";
  if (c.remote.state !== "idle") {
    return `bulut senkronu tamamlanmamış (durum: ${c.remote.state}); buluta gönderilmemiş veri kaybolabilir. Senkron tamamlanınca tekrar deneyin.`;
  }
  return null;
}

export const localResetRefusalNote = (reason: string): string => `Yerel veri sıfırlanamaz: ${reason}`;

/** The primary's hub as a local reset uses it: the LAN's writes held back, and the cloud compared with it. */
export interface PrimaryWipeHub {
  setLanWrites(open: boolean): Promise<void>;
  cloudCheck(): Promise<{ documents: number; missing: number; missingIds: string[] }>;
}

export const PRIMARY_WIPE_TEXTS = {
  lanNotHeld: (why: string) => `uyduların yazması durdurulamadı (${why}); veri silinmedi.`,
  notChecked: (why: string) => `bulutun verinin tamamını tuttuğu doğrulanamadı (${why}); veri silinmedi.`,
  missing: (n: number, ids: string[]) =>
    `buluta ulaşmamış ${n} belge var (${ids.join(", ")}${n > ids.length ? ` ve ${n - ids.length} belge daha` : ""}); veri silinmedi. Bulut senkronu tamamlanınca tekrar deneyin.`,
} as const;

/**
 * Before the primary's store is wiped: the satellites' writes are held back, then the cloud must hold every
 * document of the store. The refusal's reason, with the LAN's writes open again; null when the wipe may go on
 * (the writes stay held until the caller opens them after the wipe).
 */
export async function holdLanAndCheckCloud(hub: PrimaryWipeHub, describe: (e: unknown) => string): Promise<string | null> {
  try {
    await hub.setLanWrites(false);
  } catch (e) {
    return PRIMARY_WIPE_TEXTS.lanNotHeld(describe(e));
  }
  let refusal: string | null;
  try {
    const check = await hub.cloudCheck();
    refusal = check.missing > 0 ? PRIMARY_WIPE_TEXTS.missing(check.missing, check.missingIds) : null;
  } catch (e) {
    refusal = PRIMARY_WIPE_TEXTS.notChecked(describe(e));
  }
  if (refusal !== null) await hub.setLanWrites(true).catch(swallow("lan.writes_restore", undefined));
  return refusal;
}

export function resetLocalLines(isPrimary: boolean): string[] {
  const t = CONFIRM_TEXTS.resetLocalData;
  return [...t.lines, isPrimary ? t.primary : t.satellite];
}

export interface ReconcileEntry {
  tableLabel?: string | null;
  amountKurus?: number | null;
  reason?: string;
}
export interface ReconcileSummary {
  resolved: number;
  stillPending: number;
  unrecorded: ReconcileEntry[];
  overpaid: ReconcileEntry[];
}

/** The note and banner of the start-up card-charge reconciliation; either may be null. */
export function reconcileMessages(s: ReconcileSummary, money: (kurus: number) => string): { note: string | null; banner: string | null } {
  let note: string | null = null;
  if (s.resolved > 0) note = `Terminalde onaylanmış ${s.resolved} kart ödemesi adisyona işlendi.`;
  if (s.stillPending > 0) note = `${s.stillPending} kart işlemi doğrulanamadı; terminalden kontrol edin.`;
  const amount = (e: ReconcileEntry) => (typeof e.amountKurus === "number" ? ` ${money(e.amountKurus)}` : "");
  const parts: string[] = [];
  if (s.unrecorded.length > 0) {
    const list = s.unrecorded
      .map((e) => `${e.tableLabel || "masa bilinmiyor"}${amount(e)}${e.reason === "business_day_closed" ? " (iş günü kapanmış)" : ""}`)
      .join(", ");
    parts.push(`Terminalde onaylanmış ${s.unrecorded.length} ödeme adisyona işlenemedi: ${list}. Adisyonu kontrol edin.`);
  }
  for (const e of s.overpaid) {
    const where = e.reason === "closed_check" ? "kapanmış hesaba" : "hesaba kalan tutarın üzerinde";
    parts.push(`${e.tableLabel || "Masa bilinmiyor"}: terminalde onaylanan${amount(e)} kart ödemesi ${where} işlendi — fazla tahsilat; iade gerekebilir.`);
  }
  return { note, banner: parts.length > 0 ? parts.join(" ") : null };
}

export interface FirewallPorts {
  status(): Promise<string>;
  allow(): Promise<string>;
  /** Whether the offer still holds: the same primary session current and a session view showing. */
  holds(): boolean;
  confirmOpen(): boolean;
  ask(c: Confirmation): void;
  banner(text: string): void;
  note(text: string): void;
  sleep(ms: number): Promise<void>;
  warn(context: string, detail: unknown): void;
}

/** Offers to open the firewall for satellites on a primary whose LAN is blocked; never interrupts another dialog. */
export async function offerLanFirewallFix(p: FirewallPorts): Promise<void> {
  let status: string;
  try {
    status = await p.status();
  } catch (e) {
    p.warn("Güvenlik duvarı durumu okunamadı", e);
    return;
  }
  if (status !== "blocked" && status !== "managed") return;
  if (!p.holds()) return;
  if (status === "managed") {
    p.banner(ACTION_TEXTS.firewallManaged);
    return;
  }
  while (p.confirmOpen()) {
    await p.sleep(1000);
    if (!p.holds()) return;
  }
  const t = CONFIRM_TEXTS.firewall;
  p.ask(
    confirmation({
      title: t.title,
      lead: t.lead,
      lines: t.lines,
      danger: false,
      onConfirm: async () => {
        let answer: string | null = null;
        try {
          answer = await p.allow();
        } catch (e) {
          p.warn("Güvenlik duvarı izni verilemedi", e);
        }
        if (answer === "allowed") p.note(ACTION_TEXTS.firewallAllowed);
        else if (answer === "managed") p.banner(ACTION_TEXTS.firewallManaged);
        else p.banner(ACTION_TEXTS.firewallFailed);
      },
    }),
  );
}
