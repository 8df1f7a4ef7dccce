// Linking the device to the owner's account: the portal is opened with a one-time state and a code challenge,
// and its return gives the setup flow an enrolment code with the verifier that only this device holds.
import { swallow } from "../../shared/swallowed";
import { pendingHandoffRecord, readRecord, type PendingHandoff } from "../../domain/device/records";

export const HANDOFF_TTL_MS = 30 * 60_000;
export const NAME_LIMIT = 80;
export const PORTAL_PATH = "/cihaz-bagla";
export const WEB_RETURN_FRAGMENT = "#/bagla";
export const SESSION_KEY = "tezgaro.accountHandoff";
export const SECURE_KEY = "account_handoff_pending";

export const HANDOFF_TEXTS = {
  expired: 'Bağlantı bu cihazda başlatılmamış ya da süresi dolmuş. "Tezgaro hesabınla devam et"e yeniden basın.',
  stateMismatch: 'Bağlantı doğrulanamadı (güvenlik denetimi). "Tezgaro hesabınla devam et"e yeniden basın.',
  noCode: 'Portal dönüşü eksik. "Tezgaro hesabınla devam et"e yeniden basın.',
  browserFailed: (portal: string) =>
    `Tarayıcı açılamadı. ${portal} adresini elle açıp kayıt kodu üretin ya da "Kayıt kodu gir" ile devam edin.`,
  noSecureSource: "Bağlantı başlatılamadı: tarayıcı güvenli rastgele sayı/depolama desteği vermedi. Kayıt kodu ile devam edin.",
} as const;

export type HandoffResult =
  | { kind: "none" }
  | { kind: "error"; message: string }
  | { kind: "code"; code: string; codeVerifier: string; name: string; takeover?: true; satellite?: true };

export type HandoffStart = { kind: "opened"; url: string } | { kind: "error"; message: string };

export interface HandoffFlags {
  takeover?: boolean;
  satellite?: boolean;
}

/** The portal's query members, in the order they are sent; a member is left out when its value is null. */
const PORTAL_QUERY: readonly [string, (q: PortalQuery) => string | null][] = [
  ["redirect_uri", (q) => q.redirect],
  ["state", (q) => q.state],
  ["code_challenge", (q) => q.challenge],
  ["code_challenge_method", () => "S256"],
  ["device_name", (q) => q.deviceName],
  ["device_platform", (q) => (q.web ? "web" : null)],
  ["takeover", (q) => (q.takeover ? "1" : null)],
  ["role", (q) => (q.satellite ? "satellite" : null)],
];
interface PortalQuery {
  redirect: string;
  state: string;
  challenge: string;
  deviceName: string;
  web: boolean;
  takeover: boolean;
  satellite: boolean;
}

export interface PendingStore {
  read(): Promise<string | null>;
  write(text: string): Promise<void>;
  remove(): Promise<void>;
}

export interface HandoffOptions {
  runtime: "web" | "desktop";
  pending: PendingStore;
  randomBytes(n: number): Uint8Array;
  /** SHA-256 of the text's UTF-8 bytes. */
  sha256(text: string): Promise<Uint8Array>;
  nowMs(): number;
  open(url: string): Promise<void>;
  portalBase: string;
  /** The page origin + "/" in a browser, the deep-link scheme + ":/handoff" on the desktop. */
  redirect: string;
  deviceName(satellite: boolean): string;
  /** Browser only: the page's address, and replacing it without the fragment. */
  page?: { href(): string; replace(url: string): void };
}

const B64URL = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
export function base64url(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i]! << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    const chars = i + 2 < bytes.length ? 4 : i + 1 < bytes.length ? 3 : 2;
    for (let c = 0; c < chars; c++) out += B64URL[(n >> (18 - 6 * c)) & 63];
  }
  return out;
}

export class AccountHandoff {
  /** The states of the returns completed in this run. */
  readonly #completed = new Set<string>();

  constructor(private readonly o: HandoffOptions) {}

  private get portalUrl(): string {
    return this.o.portalBase.replace(/\/+$/, "") + PORTAL_PATH;
  }

  async start(flags: HandoffFlags = {}): Promise<HandoffStart> {
    let url: string;
    try {
      const state = base64url(this.o.randomBytes(32));
      const codeVerifier = base64url(this.o.randomBytes(32));
      const challenge = base64url(await this.o.sha256(codeVerifier));
      const satellite = flags.satellite === true && this.o.runtime === "desktop";
      const deviceName = this.o.deviceName(satellite);
      const record: PendingHandoff = { state, codeVerifier, deviceName, createdAt: this.o.nowMs() };
      if (flags.takeover) record.takeover = true;
      if (flags.satellite) record.satellite = true;
      await this.o.pending.write(JSON.stringify(record));
      const q: PortalQuery = { redirect: this.o.redirect, state, challenge, deviceName, web: this.o.runtime === "web", takeover: !!flags.takeover, satellite: !!flags.satellite };
      const params = new URLSearchParams();
      for (const [name, value] of PORTAL_QUERY) {
        const v = value(q);
        if (v !== null) params.set(name, v);
      }
      url = `${this.portalUrl}?${params.toString()}`;
    } catch {
      return { kind: "error", message: HANDOFF_TEXTS.noSecureSource };
    }
    try {
      await this.o.open(url);
    } catch {
      return { kind: "error", message: HANDOFF_TEXTS.browserFailed(this.portalUrl) };
    }
    return { kind: "opened", url };
  }

  /** Browser: the page address counts only with a "#/bagla" fragment, which is removed from the address. */
  async consumeReturn(): Promise<HandoffResult> {
    const page = this.o.page;
    if (!page) return { kind: "none" };
    const href = page.href();
    const hash = href.indexOf("#");
    const fragment = hash < 0 ? "" : href.slice(hash);
    if (fragment !== WEB_RETURN_FRAGMENT && !fragment.startsWith(`${WEB_RETURN_FRAGMENT}?`)) return { kind: "none" };
    page.replace(href.slice(0, hash));
    return this.complete(new URLSearchParams(fragment.slice(WEB_RETURN_FRAGMENT.length + 1)));
  }

  /** Desktop: a deep link counts only when it starts with the redirect address and a "?". */
  async consumeReturnUrl(url: string): Promise<HandoffResult> {
    const prefix = `${this.o.redirect}?`;
    if (!url.startsWith(prefix)) return { kind: "none" };
    return this.complete(new URLSearchParams(url.slice(prefix.length)));
  }

  private async complete(params: URLSearchParams): Promise<HandoffResult> {
    // The same return delivered again is no new one: it neither fails as expired nor touches a newer hand-off.
    if (this.#completed.has(params.get("state") ?? "")) return { kind: "none" };
    const stored = await this.o.pending.read().catch(() => null);
    await this.o.pending.remove().catch(swallow("handoff.pending_write", undefined, "remove"));
    const rec = readRecord(pendingHandoffRecord, stored);
    if (rec === null || this.o.nowMs() - rec.createdAt > HANDOFF_TTL_MS) return { kind: "error", message: HANDOFF_TEXTS.expired };
    // A return that fails its checks leaves the record, so that the genuine return can still complete.
    if (params.get("state") !== rec.state) {
      await this.o.pending.write(stored!).catch(swallow("handoff.pending_write", undefined, "restore"));
      return { kind: "error", message: HANDOFF_TEXTS.stateMismatch };
    }
    const code = (params.get("code") ?? "").trim();
    if (code === "") {
      await this.o.pending.write(stored!).catch(swallow("handoff.pending_write", undefined, "restore"));
      return { kind: "error", message: HANDOFF_TEXTS.noCode };
    }
    const name = (params.get("name") ?? "").trim().slice(0, NAME_LIMIT) || rec.deviceName;
    this.#completed.add(rec.state);
    const out: HandoffResult = { kind: "code", code, codeVerifier: rec.codeVerifier, name };
    if (rec.takeover) out.takeover = true;
    if (rec.satellite) out.satellite = true;
    return out;
  }
}
