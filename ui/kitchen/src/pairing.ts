// Pairing a display: the code as typed or scanned, the stored session, and its end by the server or the cook.
import { describeError } from "./errors";
import { DEFAULT_DEVICE_NAME, type KitchenGateway, type PairInput } from "./gateway";
import type { Session, SessionStore } from "./storage";

export const CODE_REQUIRED = "Eşleştirme kodunu girin.";
export const REVOKED_NOTICE = "Bağlantı yetkisi kaldırıldı. Devam etmek için cihazı yeniden eşleştirin.";
const MAX_NAME = 60;

/** Upper case without white space, "-" or "_"; null when not 4 to 16 characters long. */
export function normalizePairingCode(code: string): string | null {
  const normal = code.replace(/[\s\-_]+/g, "").toUpperCase();
  return normal.length >= 4 && normal.length <= 16 ? normal : null;
}

export function cleanDeviceName(name: string): string | undefined {
  const clean = [...name.trim()].slice(0, MAX_NAME).join("").trim();
  return clean === "" ? undefined : clean;
}

/** The code of a "#kod=" link, when it holds a usable one. */
export function readPairingHash(hash: string): string | null {
  if (!hash.startsWith("#")) return null;
  const code = new URLSearchParams(hash.slice(1)).get("kod");
  return code === null ? null : normalizePairingCode(code);
}

export interface PairingState {
  session: Session | null;
  busy: boolean;
  error: string | null;
  notice: string | null;
}

type Listener = (state: PairingState) => void;

export class PairingController {
  private state: PairingState;
  private readonly listeners = new Set<Listener>();

  constructor(
    private readonly gateway: KitchenGateway,
    private readonly store: SessionStore,
  ) {
    this.state = { session: store.load(), busy: false, error: null, notice: null };
  }

  get session() {
    return this.state.session;
  }
  get busy() {
    return this.state.busy;
  }
  get error() {
    return this.state.error;
  }
  get notice() {
    return this.state.notice;
  }
  get token(): string | null {
    return this.state.session?.token ?? null;
  }

  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    listener(this.state);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private set(change: Partial<PairingState>) {
    this.state = { ...this.state, ...change };
    for (const l of this.listeners) l(this.state);
  }

  async pair(code: string, deviceName: string): Promise<boolean> {
    if (this.state.busy) return false;
    const normal = normalizePairingCode(code);
    if (normal === null) {
      this.set({ error: CODE_REQUIRED });
      return false;
    }
    this.set({ busy: true, error: null });
    const name = cleanDeviceName(deviceName);
    try {
      const input: PairInput = name === undefined ? { code: normal } : { code: normal, deviceName: name };
      const result = await this.gateway.pair(input);
      const session: Session = { token: result.token, deviceId: result.deviceId };
      if (name !== undefined) session.deviceName = name;
      if (result.storeName !== undefined) session.storeName = result.storeName;
      this.store.save(session);
      this.set({ session, notice: null, busy: false });
      return true;
    } catch (error) {
      this.set({ error: describeError(error, "pairing"), busy: false });
      return false;
    }
  }

  /** The server no longer knows the token. */
  revoke(): void {
    this.store.clear();
    this.set({ session: null, error: null, notice: REVOKED_NOTICE });
  }

  /** The cook's reset: forgotten here only; the till still lists the display until it is removed there. */
  reset(): void {
    this.store.clear();
    this.set({ session: null, error: null, notice: null });
  }
}

export interface PairingLinkPlace {
  hash: string;
  /** Replaces the address without the hash, keeping path and query. */
  dropHash(): void;
}

/** A "#kod=" link pairs at once when nothing is stored; any other hash, or one beside a session, goes at once. */
export async function handlePairingLink(pairing: PairingController, place: PairingLinkPlace): Promise<void> {
  if (place.hash === "" ) return;
  const code = readPairingHash(place.hash);
  if (pairing.session !== null || code === null) {
    place.dropHash();
    return;
  }
  if (await pairing.pair(code, DEFAULT_DEVICE_NAME)) place.dropHash();
}
