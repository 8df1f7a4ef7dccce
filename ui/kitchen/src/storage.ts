// The display's local storage. A browser in private mode or over quota still runs the app: every storage error
// is swallowed, and a missing storage reads as empty.

export interface Session {
  token: string;
  deviceId: string;
  deviceName?: string;
  storeName?: string;
}

export const SESSION_KEY = "tezgaro.kitchen.session";
export const SOUND_KEY = "tezgaro.kitchen.sound";
export const STATION_KEY = "tezgaro.kitchen.station";

export type KeyValueStorage = Pick<Storage, "getItem" | "setItem" | "removeItem">;

export function browserStorage(): KeyValueStorage | null {
  try {
    return typeof localStorage === "undefined" ? null : localStorage;
  } catch {
    return null;
  }
}

function read(storage: KeyValueStorage | null, key: string): string | null {
  try {
    return storage?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(storage: KeyValueStorage | null, key: string, value: string | null): void {
  try {
    if (value === null) storage?.removeItem(key);
    else storage?.setItem(key, value);
  } catch {
    // Pairing then lasts for the page's life only.
  }
}

function parseJson(text: string | null): unknown {
  if (text === null) return undefined;
  try {
    return JSON.parse(text);
  } catch {
    return undefined;
  }
}

export function readSession(value: unknown): Session | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.token !== "string" || v.token === "" || typeof v.deviceId !== "string") return null;
  const session: Session = { token: v.token, deviceId: v.deviceId };
  if (typeof v.deviceName === "string") session.deviceName = v.deviceName;
  if (typeof v.storeName === "string") session.storeName = v.storeName;
  return session;
}

export class SessionStore {
  constructor(private readonly storage: KeyValueStorage | null = browserStorage()) {}
  load(): Session | null {
    return readSession(parseJson(read(this.storage, SESSION_KEY)));
  }
  save(session: Session): void {
    write(this.storage, SESSION_KEY, JSON.stringify(session));
  }
  clear(): void {
    write(this.storage, SESSION_KEY, null);
  }
}

export class SettingsStore {
  constructor(private readonly storage: KeyValueStorage | null = browserStorage()) {}
  loadSoundEnabled(): boolean {
    return read(this.storage, SOUND_KEY) !== "0";
  }
  saveSoundEnabled(on: boolean): void {
    write(this.storage, SOUND_KEY, on ? "1" : "0");
  }
  /** The chosen printers, or null when none was ever chosen. */
  loadStation(): string[] | null {
    const value = parseJson(read(this.storage, STATION_KEY));
    if (!Array.isArray(value)) return null;
    return value.filter((n): n is string => typeof n === "string" && n !== "");
  }
  saveStation(printers: readonly string[]): void {
    write(this.storage, STATION_KEY, JSON.stringify(printers));
  }
}
