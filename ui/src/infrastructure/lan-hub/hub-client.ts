// The client of the primary's LAN hub. It never throws: every failure is a result its callers switch on (the
// business-day authority read alone fails, with its own two texts). In a browser the web upstream stands in its
// place: the cloud database is the upstream there, and the outbox delivers nothing.
import { handshakeContractSchema, businessDayAuthoritySchema, type BusinessDayAuthority, type HubKey } from "../../domain/business-day/authority";
import { UserFacingError } from "../../shared/error-kinds";
import { reportSwallowed } from "../errors";
import { knownSecrets } from "../log";

export type Fetch = (url: string, init?: RequestInit) => Promise<Response>;

export interface HubClientOptions {
  baseUrl: string;
  pairingKey?: string | null;
  fetch?: Fetch;
  timeoutMs?: number;
}

export type HandshakeResult =
  | {
      ok: true;
      node: string;
      dbName: string;
      hub?: HubKey;
      platformDeviceId?: string;
      supersededBy?: HubKey;
      tenantId?: string;
      organizationId?: string;
    }
  | { ok: false; reason: string; code?: "pairing_rejected" | "pairing_identity" | "lan_unreachable" };

type HubAndTenant = { hub?: HubKey; tenantId?: string };
export type PairingResult =
  | ({ kind: "ok"; pairingKey: string } & HubAndTenant)
  | ({ kind: "not-registered"; reason: string } & HubAndTenant)
  | { kind: "unsupported" }
  | ({ kind: "error"; reason: string; code?: "network" } & HubAndTenant);

export interface TerminalEntry {
  terminalId: string;
  name: string;
  lastSeen: number;
  pairedAt: number;
  deviceId: string | null;
  appVersion: string | null;
}
export interface TerminalList {
  terminals: TerminalEntry[];
  newlyPaired: { terminalId: string; name: string; pairedAt: number }[];
}
export interface KitchenLanDevice {
  deviceId: string;
  name: string;
  pairedAt: number;
  lastSeen: number;
}
export type DeliveryResult = { ok: true; alreadyExisted: boolean } | { ok: false; error: string; retryable?: boolean };

export const HUB_TEXTS = {
  rejected: "Eşleştirme anahtarı reddedildi (401).",
  unexpected: "Beklenmeyen yanıt: HTTP ",
  identity: "Sunucu kimliği doğrulanamadı: el sıkışma yanıtı sözleşmeye uymuyor (",
  unreachable: "Sunucuya ulaşılamadı: ",
  notRegistered: "Bu cihaz işletmenin hesabında uydu terminal olarak kayıtlı değil.",
  tooMany: "Çok fazla eşleştirme isteği, lütfen biraz bekleyin.",
  primaryReply: "Ana kasa yanıtı: HTTP ",
  primaryUnreachable: "Ana kasaya ulaşılamadı: ",
  writeFailed: "Upstream yazma hatası: HTTP ",
  upstreamUnreachable: "Upstream erişilemez: ",
  authorityStatus: "Ana kasa iş günü otoritesi okunamadı (HTTP ",
  authoritySchema: "Ana kasa iş günü otoritesi yanıtı geçersiz şema",
} as const;

export const HUB_TIMEOUT_MS = 10_000;
/** The cloud check compares the whole store: it may take much longer than one request. */
export const CLOUD_CHECK_TIMEOUT_MS = 300_000;

/** What the hub found comparing its store with the cloud's. */
export interface CloudCheckReply {
  documents: number;
  missing: number;
  missingIds: string[];
}

const reasonOf = (r: Reply): string => {
  const reason = (r.body as { reason?: unknown } | null)?.reason;
  return typeof reason === "string" && reason !== "" ? reason : `HTTP ${r.status}`;
};
const trimSlashes = (url: string): string => url.replace(/\/+$/, "");
const isOk = (status: number): boolean => status >= 200 && status < 300;
const nonEmpty = (v: unknown): v is string => typeof v === "string" && v.trim() !== "";
const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const finiteOr0 = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const textOr = (v: unknown): string => (typeof v === "string" ? v : "");
const textOrNull = (v: unknown): string | null => (typeof v === "string" ? v : null);
const message = (e: unknown): string => (e instanceof Error ? e.message : String(e));

interface Reply {
  status: number;
  body: unknown;
}

function timedSignal(ms: number, outer?: AbortSignal): AbortSignal {
  const timed = AbortSignal.timeout(ms);
  return outer ? AbortSignal.any([timed, outer]) : timed;
}

export class LanHubClient {
  readonly baseUrl: string;
  private readonly pairingKey: string | null;
  private readonly fetchFn: Fetch;
  private readonly timeoutMs: number;

  constructor(options: HubClientOptions) {
    this.baseUrl = trimSlashes(options.baseUrl);
    this.pairingKey = options.pairingKey ? options.pairingKey : null;
    this.fetchFn = options.fetch ?? ((url, init) => fetch(url, init));
    this.timeoutMs = options.timeoutMs ?? HUB_TIMEOUT_MS;
    knownSecrets.remember(this.pairingKey);
  }

  /** The reply with its JSON read leniently; throws only when the request itself failed. */
  private async request(method: string, path: string, body?: unknown, readBody = true, timeoutMs = this.timeoutMs): Promise<Reply> {
    const headers: Record<string, string> = {};
    if (this.pairingKey) headers["X-Pairing-Key"] = this.pairingKey;
    if (body !== undefined) headers["Content-Type"] = "application/json";
    const res = await this.fetchFn(this.baseUrl + path, {
      method,
      headers,
      ...(body === undefined ? {} : { body: JSON.stringify(body) }),
      signal: timedSignal(timeoutMs),
    });
    if (!readBody) return { status: res.status, body: null };
    const text = await res.text();
    let parsed: unknown = null;
    try {
      parsed = text === "" ? null : JSON.parse(text);
    } catch (e) {
      parsed = null;
      if (isOk(res.status)) reportSwallowed("lan.body_parse", e, `${path} HTTP ${res.status}`);
    }
    return { status: res.status, body: parsed };
  }

  private async succeeded(method: string, path: string, body?: unknown): Promise<boolean> {
    try {
      return isOk((await this.request(method, path, body, false)).status);
    } catch {
      return false;
    }
  }

  private async okBody(method: string, path: string, body?: unknown): Promise<unknown> {
    try {
      const r = await this.request(method, path, body);
      return isOk(r.status) ? r.body : undefined;
    } catch {
      return undefined;
    }
  }

  async handshake(): Promise<HandshakeResult> {
    let r: Reply;
    try {
      r = await this.request("GET", "/_tezgaro/handshake?v=2");
    } catch (e) {
      return { ok: false, reason: HUB_TEXTS.unreachable + message(e), code: "lan_unreachable" };
    }
    if (r.status === 401) return { ok: false, reason: HUB_TEXTS.rejected, code: "pairing_rejected" };
    if (!isOk(r.status)) return { ok: false, reason: HUB_TEXTS.unexpected + r.status };
    const parsed = handshakeContractSchema.safeParse(r.body);
    if (!parsed.success) {
      const violations = parsed.error.issues.map((i) => `${i.path.map(String).join(".")}: ${i.message}`).join("; ");
      return { ok: false, code: "pairing_identity", reason: `${HUB_TEXTS.identity}${violations}).` };
    }
    const c = parsed.data;
    const out: HandshakeResult = { ok: true, node: c.node, dbName: c.dbName };
    if (c.generation !== undefined && nonEmpty(c.deviceId)) out.hub = { generation: c.generation, deviceId: c.deviceId };
    if (c.platformDeviceId !== undefined) out.platformDeviceId = c.platformDeviceId;
    if (c.supersededBy !== undefined) out.supersededBy = c.supersededBy;
    if (c.tenantId !== undefined) out.tenantId = c.tenantId;
    if (c.organizationId !== undefined) out.organizationId = c.organizationId;
    return out;
  }

  async pairTerminal(input: { terminalId: string; name?: string; deviceToken?: string; appVersion?: string }): Promise<PairingResult> {
    const body: Record<string, string> = { terminalId: input.terminalId };
    if (input.name !== undefined) body.name = input.name;
    if (input.deviceToken !== undefined) {
      body.deviceToken = input.deviceToken;
      knownSecrets.remember(input.deviceToken);
    }
    if (input.appVersion !== undefined) body.appVersion = input.appVersion;
    let r: Reply;
    try {
      r = await this.request("POST", "/_tezgaro/pair", body);
    } catch (e) {
      return { kind: "error", reason: HUB_TEXTS.primaryUnreachable + message(e), code: "network" };
    }
    const reply = isRecord(r.body) ? r.body : null;
    const extra: HubAndTenant = {};
    if (reply && typeof reply.hubGeneration === "number" && Number.isFinite(reply.hubGeneration) && nonEmpty(reply.hubDeviceId)) {
      extra.hub = { generation: reply.hubGeneration, deviceId: reply.hubDeviceId };
    }
    if (reply && nonEmpty(reply.tenantId)) extra.tenantId = reply.tenantId;
    const reason = reply && nonEmpty(reply.reason) ? reply.reason : null;
    if (r.status === 404) return { kind: "unsupported" };
    if (r.status === 403 && reply?.error === "satellite-not-registered") {
      return { kind: "not-registered", reason: reason ?? HUB_TEXTS.notRegistered, ...extra };
    }
    if (r.status === 429) {
      return { kind: "error", reason: reply && typeof reply.reason === "string" ? reply.reason : HUB_TEXTS.tooMany, ...extra };
    }
    if (!isOk(r.status) || !reply || !nonEmpty(reply.pairingKey)) {
      return { kind: "error", reason: reason ?? HUB_TEXTS.primaryReply + r.status, ...extra };
    }
    knownSecrets.remember(reply.pairingKey);
    return { kind: "ok", pairingKey: reply.pairingKey, ...extra };
  }

  async listTerminals(): Promise<TerminalList | null> {
    const body = await this.okBody("GET", "/_tezgaro/terminals");
    if (!isRecord(body)) return null;
    const list = (v: unknown): Record<string, unknown>[] => (Array.isArray(v) ? v.filter(isRecord) : []);
    return {
      terminals: list(body.terminals)
        .filter((t) => nonEmpty(t.terminalId))
        .map((t) => ({
          terminalId: t.terminalId as string,
          name: textOr(t.name),
          lastSeen: finiteOr0(t.lastSeen),
          pairedAt: finiteOr0(t.pairedAt),
          deviceId: textOrNull(t.deviceId),
          appVersion: textOrNull(t.appVersion),
        })),
      newlyPaired: list(body.newlyPaired)
        .filter((t) => nonEmpty(t.terminalId))
        .map((t) => ({ terminalId: t.terminalId as string, name: textOr(t.name), pairedAt: finiteOr0(t.pairedAt) })),
    };
  }

  revokeTerminal(id: string): Promise<boolean> {
    return this.succeeded("DELETE", `/_tezgaro/terminals/${encodeURIComponent(id)}`);
  }

  notifyHandover(body: unknown): Promise<boolean> {
    return this.succeeded("POST", "/_tezgaro/handover", body);
  }

  async inposCredentials(): Promise<{ password: string | null } | null> {
    try {
      const r = await this.request("GET", "/_tezgaro/inpos");
      if (!isOk(r.status)) return null;
      const password = isRecord(r.body) && nonEmpty(r.body.password) ? r.body.password : null;
      knownSecrets.remember(password);
      return { password };
    } catch {
      return null;
    }
  }

  publishInposCredentials(password: string): Promise<boolean> {
    knownSecrets.remember(password);
    return this.succeeded("PUT", "/_tezgaro/inpos", { password });
  }

  async relayTelemetry(kind: string, body: unknown): Promise<{ status: number; body: unknown } | null> {
    try {
      return await this.request("POST", `/_tezgaro/telemetry/${kind}`, body);
    } catch {
      return null;
    }
  }

  setRegisteredSatellites(list: unknown): Promise<boolean> {
    return this.succeeded("PUT", "/_tezgaro/registered-satellites", list);
  }

  async createKitchenLanCode(): Promise<{ code: string; expiresAt: string } | null> {
    const body = await this.okBody("POST", "/_tezgaro/kitchen/pairing-codes");
    return isRecord(body) && typeof body.code === "string" && typeof body.expiresAt === "string"
      ? { code: body.code, expiresAt: body.expiresAt }
      : null;
  }

  async listKitchenLanDevices(): Promise<KitchenLanDevice[] | null> {
    const body = await this.okBody("GET", "/_tezgaro/kitchen/devices");
    if (!isRecord(body) || !Array.isArray(body.devices)) return null;
    return body.devices
      .filter(isRecord)
      .filter((d) => nonEmpty(d.deviceId))
      .map((d) => ({ deviceId: d.deviceId as string, name: textOr(d.name), pairedAt: finiteOr0(d.pairedAt), lastSeen: finiteOr0(d.lastSeen) }));
  }

  revokeKitchenLanDevice(id: string): Promise<boolean> {
    return this.succeeded("DELETE", `/_tezgaro/kitchen/devices/${encodeURIComponent(id)}`);
  }

  async putOperation(document: { _id: string; _rev?: string; outbox?: unknown; [k: string]: unknown }): Promise<DeliveryResult> {
    const { outbox: _outbox, _rev: _ignored, ...body } = document;
    let status: number;
    try {
      status = (await this.request("PUT", `/alldata/${encodeURIComponent(document._id)}`, body, false)).status;
    } catch (e) {
      return { ok: false, error: HUB_TEXTS.upstreamUnreachable + message(e) };
    }
    return deliveryOutcome(status);
  }

  /** Closes (false) or opens (true) the LAN's writes to the hub's store; throws when the hub did not take it. */
  async setLanWrites(open: boolean): Promise<void> {
    const r = await this.request("PUT", "/_tezgaro/lan-writes", { open });
    if (!isOk(r.status)) throw new UserFacingError(reasonOf(r));
  }

  /** Whether the cloud holds every document of the hub's store; throws with the hub's reason when it cannot say. */
  async cloudCheck(): Promise<CloudCheckReply> {
    const r = await this.request("POST", "/_tezgaro/cloud-check", {}, true, CLOUD_CHECK_TIMEOUT_MS);
    if (!isOk(r.status)) throw new UserFacingError(reasonOf(r));
    const b = r.body as Partial<CloudCheckReply> | null;
    if (typeof b?.documents !== "number" || typeof b.missing !== "number" || !Array.isArray(b.missingIds)) {
      throw new UserFacingError(`${HUB_TEXTS.unexpected}${r.status}`);
    }
    return { documents: b.documents, missing: b.missing, missingIds: b.missingIds.filter((id): id is string => typeof id === "string") };
  }

  async remoteSyncStatus(): Promise<unknown> {
    try {
      const r = await this.request("GET", "/_tezgaro/sync-status");
      if (r.status === 404) return null;
      return isOk(r.status) ? r.body : syncStatusFallback(r.status);
    } catch {
      return null;
    }
  }
}

const DELIVERY: Record<number, DeliveryResult> = {
  200: { ok: true, alreadyExisted: false },
  201: { ok: true, alreadyExisted: false },
  // The primary holds the document already: an earlier delivery went through.
  409: { ok: true, alreadyExisted: true },
  401: { ok: false, error: HUB_TEXTS.rejected, retryable: false },
};

export function deliveryOutcome(status: number): DeliveryResult {
  return DELIVERY[status] ?? { ok: false, error: HUB_TEXTS.writeFailed + status };
}

export function syncStatusFallback(status: number) {
  return {
    state: "error",
    remoteConfigured: true,
    lastError: `Sunucu senkron durumu döndüremedi (HTTP ${status})`,
    docsPushed: 0,
    docsPulled: 0,
    docsDenied: 0,
    lastDenied: null,
    lastPushAt: null,
    pendingChanges: null,
  };
}

/** The primary's business day; null when the hub has no such endpoint. */
export async function readBusinessDayAuthority(
  baseUrl: string,
  pairingKey?: string | null,
  options: { fetch?: Fetch; timeoutMs?: number; signal?: AbortSignal } = {},
): Promise<BusinessDayAuthority | null> {
  const doFetch = options.fetch ?? ((url, init) => fetch(url, init));
  const res = await doFetch(`${trimSlashes(baseUrl)}/_tezgaro/business-day`, {
    headers: pairingKey ? { "X-Pairing-Key": pairingKey } : {},
    signal: timedSignal(options.timeoutMs ?? HUB_TIMEOUT_MS, options.signal),
  });
  if (res.status === 404) return null;
  if (!isOk(res.status)) throw new Error(`${HUB_TEXTS.authorityStatus}${res.status})`);
  let body: unknown = null;
  try {
    body = await res.json();
  } catch {
    body = null;
  }
  const parsed = businessDayAuthoritySchema.safeParse(body);
  if (!parsed.success) throw new Error(HUB_TEXTS.authoritySchema);
  return parsed.data;
}

/** The hub's `_revs_diff` of its shared database: which of these revisions it lacks. */
export async function hubRevsDiff(
  baseUrl: string,
  pairingKey: string,
  diff: Record<string, readonly string[]>,
  options: { fetch?: Fetch } = {},
): Promise<Record<string, { missing?: string[] }>> {
  const doFetch = options.fetch ?? ((url, init) => fetch(url, init));
  const r = await doFetch(`${baseUrl}/alldata/_revs_diff`, {
    method: "POST",
    headers: { "Content-Type": "application/json", "X-Pairing-Key": pairingKey },
    body: JSON.stringify(diff),
  });
  if (!r.ok) throw new Error(`${HUB_TEXTS.primaryReply}${r.status}`);
  return (await r.json()) as Record<string, { missing?: string[] }>;
}

export const WEB_UPSTREAM_PUT_TEXT =
  "WebUpstream.putOperation çağrılmamalıydı — web modunda outbox teslimi yok (bkz. dosya başı yorumu).";

/** In a browser there is no hub: the cloud database is the upstream and nothing is delivered by the outbox. */
export const webUpstream = {
  async handshake(): Promise<HandshakeResult> {
    return { ok: true, node: "cloud", dbName: "alldata" };
  },
  async putOperation(_document: unknown): Promise<DeliveryResult> {
    return { ok: false, error: WEB_UPSTREAM_PUT_TEXT, retryable: false };
  },
  async remoteSyncStatus(): Promise<unknown> {
    return null;
  },
};

