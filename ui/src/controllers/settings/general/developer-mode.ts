// The hidden developer switch: seven presses on the version, each within 2 s of the one before, flip it. The flag
// lives in local storage so that it outlasts a reload.
import { Observable } from "../../../shared/observable";

export const DEV_MODE_KEY = "tezgaro_dev_mode";
export const TAPS = 7;
export const TAP_GAP_MS = 2_000;
export const DEV_MODE_TEXTS = { on: "Geliştirici modu açıldı (Ayarlar › Tanı).", off: "Geliştirici modu kapatıldı." } as const;

export interface FlagStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

export class DeveloperMode {
  readonly enabled: Observable<boolean>;
  private count = 0;
  private last = Number.NEGATIVE_INFINITY;

  constructor(private readonly storage: FlagStorage | null) {
    let on = false;
    try {
      on = storage?.getItem(DEV_MODE_KEY) === "1";
    } catch {
      // An unreadable flag counts as off.
    }
    this.enabled = new Observable(on);
  }

  set(on: boolean): void {
    this.enabled.set(on);
    try {
      this.storage?.setItem(DEV_MODE_KEY, on ? "1" : "0");
    } catch {
      // The switch still holds for this session.
    }
  }

  /** The text to show when the taps flipped the switch; null for fewer taps. */
  registerTap(now: number): string | null {
    this.count = now - this.last > TAP_GAP_MS ? 1 : this.count + 1;
    this.last = now;
    if (this.count < TAPS) return null;
    this.count = 0;
    this.set(!this.enabled.get());
    return this.enabled.get() ? DEV_MODE_TEXTS.on : DEV_MODE_TEXTS.off;
  }
}

export const SYNC_LABELS: Record<string, { label: string; tone: string }> = {
  kapalı: { label: "Kapalı", tone: "" },
  connecting: { label: "Bağlanıyor", tone: "" },
  syncing: { label: "Senkronize Ediliyor", tone: "" },
  idle: { label: "Güncel", tone: "green" },
  error: { label: "Hata", tone: "red" },
};
export const syncLabel = (state: string) => SYNC_LABELS[state] ?? { label: state, tone: "" };

/** The status bar's sync message: the state in words, with the changes still waiting to be sent. */
export function syncStatusMessage(status: { syncState: string; pendingChanges?: unknown }): { text: string; tone: string } {
  const { label, tone } = syncLabel(status.syncState);
  const pending = Number(status.pendingChanges ?? 0);
  return { text: `Senkronizasyon: ${label}${pending > 0 ? ` · ${pending} bekleyen değişiklik` : ""}`, tone };
}

export const CALLER_STATES: Record<string, { badge: string; colour: string; text: string }> = {
  none: { badge: "Denetlenmedi", colour: "grey", text: "Arayan numara cihazı yalnızca masaüstü uygulamasında (Windows) kullanılır; bu ekranda kontrol edilmedi." },
  active: { badge: "Bağlı", colour: "green", text: "Cihaz hazır. Gelen aramalar, müşteri kayıtlıysa adıyla birlikte ekranda bildirim olarak görünür." },
  unsupported: { badge: "Bu bilgisayarda yok", colour: "grey", text: "Arayan numara cihazı yalnızca Windows bilgisayarlarda çalışır. Bu bilgisayarda gelen aramalar ekranda gösterilmez; diğer özellikler etkilenmez." },
  inactive: { badge: "Hazır değil", colour: "yellow", text: "Arayan numara cihazı bağlı değil ya da kurulumu tamamlanmamış. Cihazı takıp uygulamayı yeniden başlatın." },
  failed: { badge: "Başlatılamadı", colour: "red", text: "Arayan numara cihazı başlatılamadı. Uygulamayı yeniden başlatın; sorun sürerse destek ekibine bildirin." },
};
export const callerState = (state: string | null) => CALLER_STATES[state ?? "none"] ?? CALLER_STATES.failed!;

/** The caller-ID link as the page shows it: its state's badge and text, and the link's own words as the detail. */
export function callerView(status: { state: string; reason?: string; text?: string } | null) {
  const detail = (status?.reason ?? status?.text ?? "").trim();
  return { ...callerState(status?.state ?? null), detail };
}

export const UPDATE_TEXTS = {
  upToDate: "Uygulama güncel.",
  idle: "Uygulama açılışta otomatik kontrol edilir, isterseniz şimdi de kontrol edebilirsiniz.",
  check: "Güncelleme Kontrolü",
  checking: "Kontrol Ediliyor…",
} as const;
/** The account tab's update line: after a check that found nothing it says so, else how updates are checked. */
export const updateLine = (checkedUpToDate: boolean) => (checkedUpToDate ? UPDATE_TEXTS.upToDate : UPDATE_TEXTS.idle);

export const ROLE_LABELS: Record<string, string> = { primary: "Primary (Ana Terminal)", secondary: "Secondary (Bağlı Terminal)" };
export const roleLabel = (role: string | null) => (role === null ? "Bağlı değil" : (ROLE_LABELS[role] ?? "Bağlı değil"));
