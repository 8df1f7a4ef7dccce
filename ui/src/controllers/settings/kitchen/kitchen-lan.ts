// The kitchen display's LAN card: a pairing code from the primary's own hub, its remaining time counted down each
// second (expired without a reload), and the displays paired over the LAN with their removal.
import { Observable } from "../../../shared/observable";

export const KITCHEN_LAN_TEXTS = {
  primaryOnly: "Yerel ağ mutfak ekranı yalnız ana kasadan sunulur.",
  intro: "İnternet kesilse de mutfak ekranı çalışsın: tablet aynı Wi-Fi'da kasanın adresini açar, siparişleri doğrudan kasadan alır.",
  noAddress: "Kasanın yerel ağ erişimi kapalı; tablet bağlanamaz.",
  expired: "Kodun süresi doldu. Yeni bir kod üretin.",
  none: "Yerel ağdan bağlı mutfak ekranı yok.",
  listFailed: "Cihaz listesi alınamadı.",
  codeFailed: "Yerel ağ eşleştirme kodu üretilemedi.",
  removeFailed: "Mutfak ekranı kaldırılamadı.",
  confirmTitle: "Mutfak ekranını kaldır",
  confirm: (name: string) => `"${name}" yerel ağdan kaldırılsın mı? Tablet hemen bağlantısını kaybeder; yeniden kod gerekir.`,
} as const;

export interface KitchenLanDevice {
  deviceId: string;
  name: string;
  pairedAt: number;
  lastSeen: number;
}

export interface KitchenLanDeps {
  hub: () => {
    createKitchenLanCode(): Promise<{ code: string; expiresAt: string } | null>;
    listKitchenLanDevices(): Promise<KitchenLanDevice[] | null>;
    revokeKitchenLanDevice(id: string): Promise<boolean>;
  } | null;
  primary: () => boolean;
  /** The address a tablet opens, or null when the hub is not on the LAN. */
  address: () => string | null;
  nowMs: () => number;
}

/** "m:ss" of the time left. */
export const remainingLabel = (ms: number): string => {
  const s = Math.max(0, Math.ceil(ms / 1000));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
};

export class KitchenLanCard {
  readonly error = new Observable("");
  readonly code = new Observable<string | null>(null);
  readonly remaining = new Observable("");
  readonly codeExpired = new Observable(false);
  readonly generating = new Observable(false);
  readonly devices = new Observable<readonly KitchenLanDevice[]>([]);
  readonly devicesLoaded = new Observable(false);
  readonly devicesLoading = new Observable(false);
  readonly pendingRevoke = new Observable<KitchenLanDevice | null>(null);
  readonly revokingId = new Observable("");
  private expiresAt = 0;

  constructor(private readonly d: KitchenLanDeps) {}

  get primary(): boolean {
    return this.d.primary();
  }

  get address(): string | null {
    return this.d.address();
  }

  async refresh(): Promise<void> {
    const hub = this.d.hub();
    if (hub === null || !this.primary) return;
    this.devicesLoading.set(true);
    const list = await hub.listKitchenLanDevices().catch(() => null);
    this.devicesLoading.set(false);
    if (list === null) return;
    this.devices.set(list);
    this.devicesLoaded.set(true);
  }

  async generateCode(): Promise<void> {
    const hub = this.d.hub();
    if (hub === null || this.generating.get()) return;
    this.generating.set(true);
    try {
      const drawn = await hub.createKitchenLanCode().catch(() => null);
      if (drawn === null) return this.error.set(KITCHEN_LAN_TEXTS.codeFailed);
      this.error.set("");
      this.expiresAt = Date.parse(drawn.expiresAt);
      this.code.set(drawn.code);
      this.codeExpired.set(false);
      this.tick();
    } finally {
      this.generating.set(false);
    }
  }

  /** Once a second while a code exists. */
  tick(): void {
    if (this.code.get() === null) return;
    const left = this.expiresAt - this.d.nowMs();
    if (left <= 0) {
      this.codeExpired.set(true);
      this.remaining.set("");
      return;
    }
    this.remaining.set(remainingLabel(left));
  }

  requestRevoke(device: KitchenLanDevice): void {
    this.pendingRevoke.set(device);
  }

  cancelRevoke(): void {
    this.pendingRevoke.set(null);
  }

  async confirmRevoke(): Promise<void> {
    const device = this.pendingRevoke.get();
    const hub = this.d.hub();
    this.pendingRevoke.set(null);
    if (device === null || hub === null) return;
    this.revokingId.set(device.deviceId);
    const ok = await hub.revokeKitchenLanDevice(device.deviceId).catch(() => false);
    this.revokingId.set("");
    if (!ok) return this.error.set(KITCHEN_LAN_TEXTS.removeFailed);
    await this.refresh();
  }
}
