// The display's services for a page address: its mode, its one gateway, the pairing and the stored settings.
import { CloudKitchenGateway } from "./cloud-gateway";
import type { KitchenMode } from "./errors";
import type { KitchenGateway } from "./gateway";
import { LanKitchenGateway } from "./lan-gateway";
import { PairingController } from "./pairing";
import type { FetchLike } from "./request";
import { detectSource } from "./source";
import { type KeyValueStorage, SessionStore, SettingsStore } from "./storage";

export interface KitchenServices {
  source: KitchenMode;
  gateway: KitchenGateway;
  pairing: PairingController;
  settings: SettingsStore;
}

export function createServices(
  location: { pathname: string; origin: string },
  options: { cloudApiBase: string; storage?: KeyValueStorage | null; fetchImpl?: FetchLike },
): KitchenServices {
  const { source, baseUrl } = detectSource(location, options.cloudApiBase);
  const sessions = options.storage === undefined ? new SessionStore() : new SessionStore(options.storage);
  const settings = options.storage === undefined ? new SettingsStore() : new SettingsStore(options.storage);
  let pairing: PairingController | null = null;
  const gatewayOptions = {
    baseUrl,
    getToken: () => pairing?.token ?? null,
    ...(options.fetchImpl ? { fetchImpl: options.fetchImpl } : {}),
  };
  const gateway = source === "lan" ? new LanKitchenGateway(gatewayOptions) : new CloudKitchenGateway(gatewayOptions);
  pairing = new PairingController(gateway, sessions);
  return { source, gateway, pairing, settings };
}
