// Where the wristband gateway is: a manual override in local storage wins over what the native side reports.
import type { BridgeTarget } from "./bridge";
import type { BandGateway } from "./types";

export const BAND_URL_KEY = "tezgaro.band.url";

export interface KeyValueStorage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
}

/** The native gateway's {url, token}, or null when it answers nothing or fails in any way. */
export async function nativeBandGateway(target: BridgeTarget): Promise<BandGateway | null> {
  if (target.kind === "web") return null;
  try {
    const reply = (await target.invoke("bandGatewayConnection", "band_gateway_connection", {})) as unknown;
    const url = (reply as { url?: unknown } | null)?.url;
    if (typeof url !== "string") return null;
    const token = (reply as { token?: unknown }).token;
    return typeof token === "string" ? { url, token } : { url };
  } catch {
    return null;
  }
}

export function bandGatewayOverride(storage: () => KeyValueStorage | null): string | null {
  try {
    const text = storage()?.getItem(BAND_URL_KEY)?.trim() ?? "";
    return text === "" ? null : text;
  } catch {
    return null;
  }
}

export async function effectiveBandGateway(
  target: BridgeTarget,
  storage: () => KeyValueStorage | null,
): Promise<BandGateway | null> {
  const override = bandGatewayOverride(storage);
  return override !== null ? { url: override } : nativeBandGateway(target);
}
