// Pairing kitchen displays with this primary's hub on the local network: a code that lives ten minutes at most,
// its countdown, the paired displays and their revocation, and the link a display opens with the code.
import { Observable } from "../../shared/observable";
import { PairingCard } from "./pairing-code";

export { CODE_LIFETIME_MS, codeExpiry, countdownText } from "./pairing-code";

export const KITCHEN_LAN_TEXTS = {
  primaryOnly: "Yerel ağ mutfak ekranı yalnız ana kasadan sunulur.",
  codeFailed: "Eşleştirme kodu üretilemedi: Kasanın yerel ağ sunucusuna ulaşılamadı.",
  listFailed: "Cihaz listesi alınamadı: Kasanın yerel ağ sunucusuna ulaşılamadı.",
  revokeFailed: "Bağlantı kesilemedi: Kasanın yerel ağ sunucusuna ulaşılamadı.",
  revoked: (name: string) => `"${name}" mutfak ekranının yerel ağ bağlantısı kesildi.`,
} as const;

export const QR_SIZE_PX = 320;

export interface LanDevice {
  deviceId: string;
  name: string;
  pairedAt: number;
  lastSeen: number;
}
export interface KitchenLanDeps {
  hub: () => {
    createKitchenLanCode(): Promise<{ code: string; expiresAt: string } | null>;
    listKitchenLanDevices(): Promise<LanDevice[] | null>;
    revokeKitchenLanDevice(id: string): Promise<boolean>;
  } | null;
  isPrimary: () => boolean;
  /** The running primary's address on the local network, none while its server is not exposed there. */
  lanAddress: () => { ip: string; port: number } | null;
  nowMs: () => number;
  notify: (text: string) => void;
  /** A PNG data address of the QR code at that width, null when it cannot be made. */
  qrImage: (text: string, width: number) => Promise<string | null>;
}

export class KitchenLanUi extends PairingCard<LanDevice> {
  readonly qrDataUrl = new Observable<string | null>(null);
  /** The target the image shows or is being made for; undefined before the first render. */
  private rendered: string | null | undefined = undefined;

  constructor(private readonly d: KitchenLanDeps) {
    super(() => d.nowMs());
  }

  get primary(): boolean {
    return this.d.isPrimary();
  }

  get address(): string | null {
    const a = this.d.lanAddress();
    return a === null ? null : `http://${a.ip}:${a.port}/kitchen/`;
  }

  get pairingLink(): string | null {
    const c = this.code.get();
    return this.address === null || c === null ? null : `${this.address}#kod=${c.code}`;
  }

  /** What the QR image shows: the link with the code, else the address. */
  get qrTarget(): string | null {
    return this.pairingLink ?? this.address;
  }

  /** Makes the QR image again only when its target changed; an answer for an older target is dropped. */
  async renderQr(): Promise<void> {
    const target = this.qrTarget;
    if (target === this.rendered) return;
    this.rendered = target;
    if (target === null) return this.qrDataUrl.set(null);
    const image = await this.d.qrImage(target, QR_SIZE_PX).catch(() => null);
    if (this.rendered === target) this.qrDataUrl.set(image);
  }

  private refuse(): boolean {
    if (this.primary) return false;
    this.error.set(KITCHEN_LAN_TEXTS.primaryOnly);
    this.d.notify(KITCHEN_LAN_TEXTS.primaryOnly);
    return true;
  }

  async generateCode(): Promise<void> {
    if (this.refuse() || this.generating.get()) return;
    this.generating.set(true);
    this.error.set(null);
    try {
      const answer = await this.d.hub()?.createKitchenLanCode().catch(() => null);
      if (!answer) return void this.error.set(KITCHEN_LAN_TEXTS.codeFailed);
      this.showCode(answer);
    } finally {
      this.generating.set(false);
    }
  }

  async refresh(): Promise<void> {
    if (this.refuse()) return;
    await this.loadDevices(
      async () => (await this.d.hub()?.listKitchenLanDevices()) ?? Promise.reject(new Error("no list")),
      () => KITCHEN_LAN_TEXTS.listFailed,
    );
  }

  async confirmRevoke(): Promise<void> {
    const device = this.pendingRevoke.get();
    if (device === null || this.refuse()) return;
    this.revokingId.set(device.deviceId);
    try {
      const ok = await this.d.hub()?.revokeKitchenLanDevice(device.deviceId).catch(() => false);
      if (!ok) return void this.error.set(KITCHEN_LAN_TEXTS.revokeFailed);
      this.pendingRevoke.set(null);
      this.d.notify(KITCHEN_LAN_TEXTS.revoked(device.name));
      await this.refresh();
    } finally {
      this.revokingId.set(null);
    }
  }
}
