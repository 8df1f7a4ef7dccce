// Kitchen displays paired through the cloud platform: a short code the tablet enters in the kitchen web app, the
// displays paired that way and their revocation. The platform's answers become a value or one Turkish sentence.
import type { DeviceResult } from "../../infrastructure/platform-client";

export interface CloudKitchenDevice {
  deviceId: string;
  name: string;
  createdAt: string;
}

/** The platform's kitchen calls as its client gives them. */
export interface KitchenPlatformPort {
  createPairingCode(): Promise<DeviceResult<{ code: string; expiresAt: string }>>;
  listDevices(): Promise<DeviceResult<CloudKitchenDevice[]>>;
  revokeDevice(deviceId: string): Promise<DeviceResult<null>>;
}

export type PairingAnswer<T> = { ok: true; value: T } | { ok: false; text: string };

export const KITCHEN_PAIRING_TEXTS = {
  unauthorized: "Bu kasa Tezgaro hesabına bağlı değil ya da bağlantısı kaldırılmış. Önce “Tezgaro hesabınla devam et” ile bağlayın.",
  forbidden: "Bu kasa mutfak ekranı eşleştiremez.",
  conflict: (problem: string) => `Platform mutfak ekranı isteği çakıştı (${problem}).`,
  offline: "İnternet bağlantısı gerekir.",
  notFound: "Platform mutfak ekranı isteği bulunamadı (HTTP 404).",
} as const;

const causeText = (cause: unknown): string => (cause instanceof Error ? cause.message : String(cause));

/** One answer of the platform as the pairing's value or its sentence. */
export function pairingAnswer<T>(r: DeviceResult<T>): PairingAnswer<T> {
  switch (r.kind) {
    case "ok":
      return { ok: true, value: r.value };
    case "unauthorized":
      return { ok: false, text: KITCHEN_PAIRING_TEXTS.unauthorized };
    case "forbidden":
      return { ok: false, text: KITCHEN_PAIRING_TEXTS.forbidden };
    case "conflict":
      return { ok: false, text: KITCHEN_PAIRING_TEXTS.conflict(r.problem) };
    case "offline":
      return { ok: false, text: KITCHEN_PAIRING_TEXTS.offline };
    case "not-found":
      return { ok: false, text: KITCHEN_PAIRING_TEXTS.notFound };
    case "error":
      return { ok: false, text: causeText(r.cause) };
  }
}

export class KitchenPairing {
  constructor(private readonly platform: KitchenPlatformPort) {}

  async createPairingCode(): Promise<PairingAnswer<{ code: string; expiresAt: string }>> {
    return pairingAnswer(await this.platform.createPairingCode());
  }

  async listDevices(): Promise<PairingAnswer<CloudKitchenDevice[]>> {
    return pairingAnswer(await this.platform.listDevices());
  }

  /** A display the platform no longer knows is as good as revoked. */
  async revokeDevice(deviceId: string): Promise<PairingAnswer<null>> {
    const r = await this.platform.revokeDevice(deviceId);
    return r.kind === "not-found" ? { ok: true, value: null } : pairingAnswer(r);
  }
}
