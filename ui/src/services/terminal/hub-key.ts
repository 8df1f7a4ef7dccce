// The hub key names the newest hub this register has seen, so that an older primary is never followed again.
import { UserFacingError } from "../../shared/error-kinds";

export interface HubKey {
  generation: number;
  deviceId: string;
}

export const HUB_KEY_STORAGE_KEY = "lan_hub_known_key";
export const HUB_KEY_CORRUPT_TEXT = "Ana kasa anahtarı (LAN_HUB_KEY) bozuk; bilinen kasa yok sayıldı";
export const HUB_KEY_WRITE_FAILED_TEXT = "Ana kasa anahtarı (LAN_HUB_KEY) kalıcı depoya yazılamadı";

/** By generation, then by device id as text; an absent key is lower than any present one. */
export function compareHubKeys(a: HubKey | null | undefined, b: HubKey | null | undefined): number {
  if (!a) return b ? -1 : 0;
  if (!b) return 1;
  if (a.generation !== b.generation) return a.generation < b.generation ? -1 : 1;
  return a.deviceId < b.deviceId ? -1 : a.deviceId > b.deviceId ? 1 : 0;
}

/** A stored value counts only with a numeric generation and a text device id. */
export function parseHubKey(raw: string | null, warn: (text: string) => void): HubKey | null {
  if (raw === null) return null;
  let v: unknown;
  try {
    v = JSON.parse(raw);
  } catch {
    warn(HUB_KEY_CORRUPT_TEXT);
    return null;
  }
  if (typeof v !== "object" || v === null) return null;
  const { generation, deviceId } = v as Record<string, unknown>;
  if (typeof generation !== "number" || !Number.isFinite(generation) || typeof deviceId !== "string") return null;
  return { generation, deviceId };
}

/** This terminal's key: never below what it already ran as, never below a generation the platform gave. */
export function ownHubKey(options: { terminalId: string; known: HubKey | null; generation?: number }): HubKey {
  const base = options.known && options.known.deviceId === options.terminalId ? options.known.generation : 0;
  const generation = options.generation === undefined ? base : Math.max(options.generation, base);
  return { generation, deviceId: options.terminalId };
}

/** A takeover runs one generation above the hub it replaces (0 when none is known). */
export function takeoverGeneration(known: HubKey | null): number {
  return known ? known.generation + 1 : 0;
}

export interface PlatformDeviceView {
  id: string;
  primaryDeviceId?: string | null;
  hubGeneration?: number;
}

/** Starting here is a takeover when another terminal's hub is known, unless the platform already names this
 *  device the primary with a newer generation than that hub's. */
export function startRequiresTakeover(options: {
  terminalId: string;
  known: HubKey | null;
  device?: PlatformDeviceView | null;
}): boolean {
  const { known, device, terminalId } = options;
  if (!known || known.deviceId === terminalId) return false;
  const vouched =
    !!device &&
    device.primaryDeviceId === device.id &&
    typeof device.hubGeneration === "number" &&
    device.hubGeneration > known.generation;
  return !vouched;
}

export class HubKeyUnreadableError extends UserFacingError {
  override name = "HubKeyUnreadableError";
  constructor(text: string, options?: { cause?: unknown }) {
    super(`Ana kasa anahtarı (LAN_HUB_KEY) okunamadı: ${text}`, options);
  }
}

export interface KeyStore {
  read(key: string): Promise<string | null>;
  write(key: string, value: string): Promise<void>;
  remove(key: string): Promise<void>;
}

export type HubKeyWrite = { kind: "written" } | { kind: "skipped" } | { kind: "failed"; error: unknown };

/** The newest known hub key, cached over secure storage. */
export class KnownHub {
  #cache: HubKey | null | undefined;

  constructor(private readonly ports: { store: KeyStore; warn: (text: string, detail?: unknown) => void }) {}

  async read(): Promise<HubKey | null> {
    if (this.#cache !== undefined) return this.#cache;
    let raw: string | null;
    try {
      raw = await this.ports.store.read(HUB_KEY_STORAGE_KEY);
    } catch (e) {
      throw new HubKeyUnreadableError(e instanceof Error ? e.message : String(e), { cause: e });
    }
    this.#cache = parseHubKey(raw, (t) => this.ports.warn(t));
    return this.#cache;
  }

  async remember(key: HubKey, options: { force?: boolean; raise?: boolean } = {}): Promise<HubKeyWrite> {
    const current = await this.read();
    if (!options.force && compareHubKeys(key, current) < 0) return { kind: "skipped" };
    this.#cache = { generation: key.generation, deviceId: key.deviceId };
    try {
      await this.ports.store.write(HUB_KEY_STORAGE_KEY, JSON.stringify(this.#cache));
      return { kind: "written" };
    } catch (error) {
      if (options.raise) throw error;
      this.ports.warn(HUB_KEY_WRITE_FAILED_TEXT, error);
      return { kind: "failed", error };
    }
  }

  async clear(): Promise<void> {
    this.#cache = null;
    await this.ports.store.remove(HUB_KEY_STORAGE_KEY);
  }
}
