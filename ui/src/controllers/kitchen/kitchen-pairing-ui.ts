// Pairing kitchen displays through the cloud platform, from the primary register only: a code that lives ten
// minutes at most with its countdown, the displays paired that way, and their disconnection.
import type { CloudKitchenDevice, PairingAnswer } from "../../services/kitchen-pairing";
import type { Readable } from "../../shared/observable";
import { PairingCard } from "./pairing-code";

export const KITCHEN_PAIRING_UI_TEXTS = {
  primaryOnly: "Mutfak ekranı eşleştirmesi yalnız ana kasada yapılır.",
  offline: "İnternet bağlantısı gerekir.",
  codeFailed: (text: string) => `Eşleştirme kodu üretilemedi: ${text}`,
  listFailed: (text: string) => `Cihaz listesi alınamadı: ${text}`,
  revokeFailed: (text: string) => `Bağlantı kesilemedi: ${text}`,
  revoked: (name: string) => `"${name}" mutfak ekranının bağlantısı kesildi.`,
} as const;
const T = KITCHEN_PAIRING_UI_TEXTS;

export interface KitchenPairingDeps {
  pairing: {
    createPairingCode(): Promise<PairingAnswer<{ code: string; expiresAt: string }>>;
    listDevices(): Promise<PairingAnswer<CloudKitchenDevice[]>>;
    revokeDevice(deviceId: string): Promise<PairingAnswer<null>>;
  };
  /** The kitchen web app's address on the internet, where the tablet enters the code. */
  kitchenWeb: string;
  /** Whether this register is a satellite of a primary. */
  isSatellite: () => boolean;
  /** Whether the last handshake with the hub succeeded. */
  upstreamReachable: Readable<boolean>;
  nowMs: () => number;
  notify: (text: string) => void;
}

/** What the platform's refusal or a thrown failure says. */
const failureText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class KitchenPairingUi extends PairingCard<CloudKitchenDevice> {
  constructor(private readonly d: KitchenPairingDeps) {
    super(() => d.nowMs());
  }

  get kitchenWeb(): string {
    return this.d.kitchenWeb;
  }

  get satellite(): boolean {
    return this.d.isSatellite();
  }

  get offline(): boolean {
    return !this.d.upstreamReachable.get();
  }

  /** The countdown as the card shows it. */
  get remainingLabel(): string {
    return this.countdown;
  }

  private refuse(): boolean {
    if (!this.satellite) return false;
    this.error.set(T.primaryOnly);
    return true;
  }

  async generateCode(): Promise<void> {
    if (this.refuse() || this.generating.get()) return;
    if (this.offline) return void this.error.set(T.codeFailed(T.offline));
    this.generating.set(true);
    this.error.set(null);
    try {
      const answer = await this.d.pairing.createPairingCode().catch((e: unknown) => ({ ok: false as const, text: failureText(e) }));
      if (!answer.ok) return void this.error.set(T.codeFailed(answer.text));
      this.showCode(answer.value);
    } finally {
      this.generating.set(false);
    }
  }

  async refresh(): Promise<void> {
    if (this.refuse()) return;
    await this.loadDevices(async () => {
      const answer = await this.d.pairing.listDevices();
      if (!answer.ok) throw new Error(answer.text);
      return answer.value;
    }, (e) => T.listFailed(failureText(e)));
  }

  async confirmRevoke(): Promise<void> {
    const device = this.pendingRevoke.get();
    if (device === null || this.refuse()) return;
    if (this.offline) return void this.error.set(T.revokeFailed(T.offline));
    this.revokingId.set(device.deviceId);
    this.error.set(null);
    try {
      const answer = await this.d.pairing.revokeDevice(device.deviceId).catch((e: unknown) => ({ ok: false as const, text: failureText(e) }));
      if (!answer.ok) return void this.error.set(T.revokeFailed(answer.text));
      this.pendingRevoke.set(null);
      this.d.notify(T.revoked(device.name));
      await this.refresh();
    } finally {
      this.revokingId.set(null);
    }
  }
}
