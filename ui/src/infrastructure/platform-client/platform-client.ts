// The cloud platform's clients. None throws for an HTTP or network failure: each status maps to an outcome
// through one table, and replies enter through their schemas.
import { z } from "zod";
import { nonNegInt, text, text1 } from "../../domain/documents/primitives";
import { COLLECTION_NAMES } from "../../domain/documents/registry";
import { UserFacingError } from "../../shared/error-kinds";
import { infraErrorFromStatus, InfraError } from "../errors";
import { knownSecrets, log } from "../log";

export type Fetch = (url: string, init?: RequestInit) => Promise<Response>;

export type Problem = string;
export type DeviceResult<T> =
  | { kind: "ok"; value: T }
  | { kind: "offline" }
  | { kind: "unauthorized"; problem: Problem }
  | { kind: "forbidden"; problem: Problem }
  | { kind: "conflict"; problem: Problem }
  | { kind: "not-found" }
  | { kind: "error"; cause: unknown };

/** The last "/"-separated segment of a problem's `type`; "unknown" when there is no such reply. */
export function problemSlug(body: unknown): string {
  const type = typeof body === "object" && body !== null ? (body as { type?: unknown }).type : undefined;
  if (typeof type !== "string" || type === "") return "unknown";
  const last = type.split("/").filter((s) => s !== "").at(-1);
  return last ?? "unknown";
}

const STATUS_OUTCOME: Record<number, "unauthorized" | "forbidden" | "conflict"> = {
  401: "unauthorized",
  403: "forbidden",
  426: "forbidden",
  409: "conflict",
};

const isOk = (status: number): boolean => status >= 200 && status < 300;
const isAbort = (e: unknown): boolean => e instanceof Error && (e.name === "AbortError" || e.name === "TimeoutError");
/** A fetch that could not reach the platform: a type error of the fetch, a time-out or an abort. */
const isOffline = (e: unknown): boolean => e instanceof TypeError || isAbort(e);

async function readJson(res: Response): Promise<{ ok: true; body: unknown } | { ok: false; error: unknown }> {
  try {
    const t = await res.text();
    return { ok: true, body: t === "" ? null : JSON.parse(t) };
  } catch (error) {
    return { ok: false, error };
  }
}

const hubFields = { hubGeneration: nonNegInt.optional(), primaryDeviceId: text.nullable().optional() };
const deviceSchema = z.object({
  id: text1,
  organizationId: text,
  locationId: text,
  kind: z.enum(["main", "satellite"]),
  name: text,
  status: z.enum(["active", "revoked"]),
  ...hubFields,
});
export type PlatformDevice = z.infer<typeof deviceSchema>;
const withDevice = z.object({ device: deviceSchema, ...hubFields });
const couchTokenSchema = z.object({
  token: text1,
  expiresAt: text,
  dbName: text1,
  url: text1,
  mode: z.enum(["full", "read_only"]),
  kid: text,
});
export type CouchGrant = z.infer<typeof couchTokenSchema>;

function mergeHub(reply: z.infer<typeof withDevice>): PlatformDevice {
  const d = { ...reply.device };
  if (reply.hubGeneration !== undefined) d.hubGeneration = reply.hubGeneration;
  if (reply.primaryDeviceId !== undefined) d.primaryDeviceId = reply.primaryDeviceId;
  return d;
}

export interface EnrollInput {
  code: string;
  codeVerifier?: string;
  name: string;
  platform?: string;
  appVersion?: string;
  minGeneration?: number;
}

export const ENROLL_TEXTS = {
  unreachable: "Platforma ulaşılamadı: ",
  linkExpired: 'Bağlantının süresi dolmuş ya da daha önce kullanılmış. "Tezgaro hesabınla devam et"e yeniden basın.',
  codeInvalid: "Kayıt kodu geçersiz, kullanılmış ya da süresi dolmuş. Portaldan yeni kod alın.",
  rateLimited: "Çok fazla hatalı kod denemesi. Birkaç dakika sonra yeniden deneyin.",
  notJson: "Platformdan beklenmeyen yanıt (HTTP ",
  badShape: "Platformdan beklenmeyen yanıt şekli.",
} as const;

/** The code belongs to another kind of device than the one asked for (a satellite code where a primary enrols). */
export class EnrollKindMismatchError extends UserFacingError {
  override name = "EnrollKindMismatchError";
  constructor(
    readonly expected: "main" | "satellite",
    detail: string,
  ) {
    super(detail);
  }
}

export class PlatformClient {
  constructor(
    readonly base: string,
    readonly appVersion: string,
    private readonly fetchFn: Fetch = (u, i) => fetch(u, i),
    private readonly timeoutMs = 15_000,
  ) {}

  async deviceRequest<T>(
    token: string,
    method: string,
    path: string,
    schema: z.ZodType<T>,
    body?: unknown,
    timeoutMs = this.timeoutMs,
  ): Promise<DeviceResult<T>> {
    knownSecrets.remember(token);
    const headers: Record<string, string> = {
      Authorization: `Device ${token}`,
      Accept: "application/json",
      "X-Tezgaro-App-Version": this.appVersion,
    };
    if (body !== undefined) headers["Content-Type"] = "application/json";
    let res: Response;
    const signal = AbortSignal.timeout(timeoutMs);
    try {
      res = await this.fetchFn(this.base + path, { method, headers, signal, ...(body === undefined ? {} : { body: JSON.stringify(body) }) });
    } catch (e) {
      return isOffline(e) ? { kind: "offline" } : { kind: "error", cause: e };
    }
    const read = await readJson(res);
    const mapped = STATUS_OUTCOME[res.status];
    if (mapped) return { kind: mapped, problem: problemSlug(read.ok ? read.body : null) };
    if (!isOk(res.status)) {
      return { kind: "error", cause: infraErrorFromStatus(res.status, `Platform isteği başarısız (HTTP ${res.status}, ${problemSlug(read.ok ? read.body : null)}).`) };
    }
    if (!read.ok) return isAbort(read.error) ? { kind: "offline" } : { kind: "error", cause: read.error };
    const parsed = schema.safeParse(read.body);
    if (!parsed.success) return { kind: "error", cause: new Error(`Platformdan beklenmeyen yanıt şekli (HTTP ${res.status}).`) };
    return { kind: "ok", value: parsed.data };
  }

  private async enrollRequest(input: EnrollInput, kind: "main" | "satellite"): Promise<unknown> {
    const body = { ...input, expectedKind: [kind], profile: "restaurant" };
    let res: Response;
    try {
      res = await this.fetchFn(`${this.base}/devices/enroll`, {
        method: "POST",
        headers: { "Content-Type": "application/json", Accept: "application/json" },
        body: JSON.stringify(body),
        signal: AbortSignal.timeout(this.timeoutMs),
      });
    } catch (e) {
      // Said as it stands: without the platform there is no enrolment, and the screen must say which peer is missing.
      throw new UserFacingError(ENROLL_TEXTS.unreachable + (e instanceof Error ? e.message : String(e)), { cause: e });
    }
    const read = await readJson(res);
    if (!isOk(res.status)) {
      const reply = read.ok ? read.body : null;
      const slug = problemSlug(reply);
      if (slug === "enrollment-code-invalid") {
        throw new UserFacingError(input.codeVerifier !== undefined ? ENROLL_TEXTS.linkExpired : ENROLL_TEXTS.codeInvalid);
      }
      if (slug === "enrollment-rate-limited") throw new UserFacingError(ENROLL_TEXTS.rateLimited);
      const detail = typeof reply === "object" && reply !== null ? (reply as { detail?: unknown }).detail : undefined;
      if (slug === "device-kind-mismatch") throw new EnrollKindMismatchError(kind, typeof detail === "string" && detail !== "" ? detail : slug);
      if (res.status >= 400 && res.status <= 499 && typeof detail === "string" && detail !== "") throw new UserFacingError(detail);
      throw infraErrorFromStatus(res.status, `Cihaz kaydı başarısız (HTTP ${res.status}, ${slug}).`);
    }
    if (!read.ok) throw new Error(`${ENROLL_TEXTS.notJson}${res.status}).`);
    return read.body;
  }

  async enroll(input: EnrollInput): Promise<{ device: PlatformDevice; token: string }> {
    const reply = z.object({ device: deviceSchema.extend({ kind: z.literal("main") }), token: text1, ...hubFields }).safeParse(await this.enrollRequest(input, "main"));
    if (!reply.success) throw new Error(ENROLL_TEXTS.badShape);
    knownSecrets.remember(reply.data.token);
    return { device: mergeHub(reply.data), token: reply.data.token };
  }

  async enrollSatellite(input: EnrollInput): Promise<{ deviceId: string; token: string }> {
    const reply = z.object({ device: z.object({ id: text1, kind: z.literal("satellite") }), token: text1 }).safeParse(await this.enrollRequest(input, "satellite"));
    if (!reply.success) throw new Error(ENROLL_TEXTS.badShape);
    knownSecrets.remember(reply.data.token);
    return { deviceId: reply.data.device.id, token: reply.data.token };
  }

  async ping(timeoutMs = 5000): Promise<boolean> {
    try {
      return isOk((await this.fetchFn(`${this.base}/healthz`, { signal: AbortSignal.timeout(timeoutMs) })).status);
    } catch {
      return false;
    }
  }

  me(token: string): Promise<DeviceResult<PlatformDevice>> {
    return this.deviceRequest(token, "GET", "/devices/me", deviceSchema);
  }

  async takeover(token: string, body: { appVersion: string; minGeneration?: number; expectedHubGeneration?: number }): Promise<DeviceResult<PlatformDevice>> {
    const r = await this.deviceRequest(token, "POST", "/devices/takeover", withDevice, body);
    return r.kind === "ok" ? { kind: "ok", value: mergeHub(r.value) } : r;
  }

  async hubAuthority(token: string, timeoutMs = 5000) {
    const schema = z.object({
      locationId: text,
      hubGeneration: z.unknown().optional(),
      primaryDeviceId: z.unknown().optional(),
      kind: z.unknown().optional(),
      organizationName: z.unknown().optional(),
    });
    const r = await this.deviceRequest(token, "GET", "/devices/me", schema, undefined, timeoutMs);
    if (r.kind !== "ok") return r;
    const v = r.value;
    const out: { locationId: string; hubGeneration?: number; primaryDeviceId?: string | null; kind?: "main" | "satellite"; organizationName?: string } = { locationId: v.locationId };
    if (typeof v.hubGeneration === "number" && Number.isInteger(v.hubGeneration) && v.hubGeneration >= 0) out.hubGeneration = v.hubGeneration;
    if (typeof v.primaryDeviceId === "string" || v.primaryDeviceId === null) out.primaryDeviceId = v.primaryDeviceId;
    if (v.kind === "main" || v.kind === "satellite") out.kind = v.kind;
    if (typeof v.organizationName === "string" && v.organizationName !== "") out.organizationName = v.organizationName;
    return { kind: "ok" as const, value: out };
  }

  satellitePing(token: string): Promise<DeviceResult<{ id: string }>> {
    return this.deviceRequest(token, "GET", "/devices/me", z.object({ id: text1 }));
  }

  async couchToken(token: string): Promise<DeviceResult<CouchGrant>> {
    const r = await this.deviceRequest(token, "POST", "/devices/me/couch-token", couchTokenSchema);
    if (r.kind === "ok") knownSecrets.remember(r.value.token);
    return r;
  }

  async heartbeat(token: string, sync: unknown, terminals?: unknown[]): Promise<DeviceResult<{ satellites?: unknown[] }>> {
    const r = await this.deviceRequest(token, "POST", "/devices/me/heartbeat", z.object({ satellites: z.array(z.unknown()).optional() }), terminals === undefined ? { sync } : { sync, terminals });
    if (r.kind !== "ok") return r;
    return { kind: "ok", value: r.value.satellites === undefined ? {} : { satellites: r.value.satellites } };
  }
}

/** How the stored device token is reached and reported refused (from device enrolment). */
export interface DeviceCredentials {
  current(): Promise<{ token: string } | null>;
  rejected(token: string, problem: string): Promise<void>;
}

async function reportRefused(credentials: DeviceCredentials, token: string, problem: string): Promise<void> {
  try {
    await credentials.rejected(token, problem);
  } catch (e) {
    log.warn("Platform cihaz kaydının düştüğü kaydedilemedi", e);
  }
}

const KITCHEN_STATUS: Record<number, "unauthorized" | "forbidden" | "not-found" | "conflict"> = {
  401: "unauthorized",
  403: "forbidden",
  404: "not-found",
  409: "conflict",
};

export class KitchenPlatformClient {
  constructor(
    private readonly base: string,
    private readonly credentials: DeviceCredentials,
    private readonly fetchFn: Fetch = (u, i) => fetch(u, i),
  ) {}

  private async request<T>(method: string, path: string, schema: z.ZodType<T> | null): Promise<DeviceResult<T>> {
    const cred = await this.credentials.current();
    if (!cred) return { kind: "unauthorized", problem: "device-missing" };
    let res: Response;
    try {
      res = await this.fetchFn(this.base + path, {
        method,
        headers: { Authorization: `Device ${cred.token}`, Accept: "application/json" },
        signal: AbortSignal.timeout(15_000),
      });
    } catch (e) {
      return isOffline(e) ? { kind: "offline" } : { kind: "error", cause: e };
    }
    const mapped = KITCHEN_STATUS[res.status];
    if (mapped === "unauthorized") {
      const read = await readJson(res);
      const problem = problemSlug(read.ok ? read.body : null);
      await reportRefused(this.credentials, cred.token, problem);
      return { kind: "unauthorized", problem };
    }
    if (mapped === "not-found") return { kind: "not-found" };
    if (mapped) return { kind: mapped, problem: "unknown" };
    if (!isOk(res.status)) return { kind: "error", cause: new Error(`Platform mutfak ekranı isteği başarısız (HTTP ${res.status}).`) };
    if (schema === null) return { kind: "ok", value: null as T };
    const read = await readJson(res);
    const parsed = read.ok ? schema.safeParse(read.body) : null;
    if (!parsed?.success) return { kind: "error", cause: new Error(`Platformdan beklenmeyen yanıt şekli (HTTP ${res.status}).`) };
    return { kind: "ok", value: parsed.data };
  }

  createPairingCode() {
    return this.request("POST", "/kitchen/pairing-codes", z.object({ code: text1, expiresAt: text }));
  }

  async listDevices() {
    const r = await this.request("GET", "/kitchen/devices", z.object({ devices: z.array(z.object({ deviceId: text1, name: text, createdAt: text })) }));
    return r.kind === "ok" ? { kind: "ok" as const, value: r.value.devices } : r;
  }

  revokeDevice(id: string) {
    return this.request<null>("DELETE", `/kitchen/devices/${encodeURIComponent(id)}`, null);
  }
}

export const dayArchiveSchema = z.array(
  z.object({ database: z.enum(COLLECTION_NAMES as [string, ...string[]]), docs: z.array(z.record(z.string(), z.unknown())) }),
);
export type DayArchive = z.infer<typeof dayArchiveSchema>;

export type UploadResult =
  | { kind: "ok"; cleanupPending?: true }
  | { kind: "unauthorized" }
  | { kind: "offline" }
  | { kind: "error"; cause: unknown; retryable: boolean };

/** Statuses after which an archive sent again would be refused the same way, when the platform names why. */
const FINAL_UPLOAD_STATUSES = new Set([400, 409, 413, 415, 507]);
export const ARCHIVE_NO_DEVICE_TEXT = "Cihaz kaydı yok ya da iptal edilmiş; gün arşivi sunucuda okunamaz.";

export type Compress = (text: string) => Promise<Uint8Array<ArrayBuffer> | null>;

/** Gzip through the web view's compression stream, when it has one. */
export const gzipWhenAvailable: Compress = async (text) => {
  type Pair = { readable: unknown; writable: unknown };
  const CS = (globalThis as { CompressionStream?: new (format: string) => Pair }).CompressionStream;
  if (!CS) return null;
  const source = new Blob([text]).stream() as unknown as { pipeThrough(pair: Pair): unknown };
  const stream = source.pipeThrough(new CS("gzip"));
  return new Uint8Array(await new Response(stream as ConstructorParameters<typeof Response>[0]).arrayBuffer());
};

export class DayArchiveClient {
  constructor(
    private readonly base: string,
    private readonly credentials: DeviceCredentials,
    private readonly fetchFn: Fetch = (u, i) => fetch(u, i),
    private readonly compress: Compress = gzipWhenAvailable,
  ) {}

  private url(businessDayId: string): string {
    return `${this.base}/day-archives/${encodeURIComponent(businessDayId)}`;
  }

  async read(businessDayId: string): Promise<DeviceResult<DayArchive>> {
    const cred = await this.credentials.current();
    if (!cred) {
      const e = new Error(ARCHIVE_NO_DEVICE_TEXT);
      e.name = "unauthorized";
      return { kind: "error", cause: e };
    }
    let res: Response;
    try {
      res = await this.fetchFn(this.url(businessDayId), {
        headers: { Authorization: `Device ${cred.token}`, Accept: "application/json" },
        signal: AbortSignal.timeout(60_000),
      });
    } catch (e) {
      return isOffline(e) ? { kind: "offline" } : { kind: "error", cause: e };
    }
    if (res.status === 404) return { kind: "not-found" };
    if (res.status === 401) {
      const read = await readJson(res);
      await reportRefused(this.credentials, cred.token, problemSlug(read.ok ? read.body : null));
      return { kind: "error", cause: infraErrorFromStatus(401, `Platform gün arşivi okuma başarısız (HTTP 401).`) };
    }
    if (!isOk(res.status)) return { kind: "error", cause: infraErrorFromStatus(res.status, `Platform gün arşivi okuma başarısız (HTTP ${res.status}).`) };
    const read = await readJson(res);
    if (!read.ok) return isAbort(read.error) ? { kind: "offline" } : { kind: "error", cause: read.error };
    const parsed = dayArchiveSchema.safeParse(read.body);
    return parsed.success ? { kind: "ok", value: parsed.data } : { kind: "error", cause: parsed.error };
  }

  async upload(businessDayId: string, archive: DayArchive): Promise<UploadResult> {
    let cred: { token: string } | null;
    try {
      cred = await this.credentials.current();
    } catch (e) {
      return { kind: "error", cause: e, retryable: true };
    }
    if (!cred) return { kind: "unauthorized" };
    try {
      const text = JSON.stringify(archive);
      const gz = await this.compress(text);
      const headers: Record<string, string> = { Authorization: `Device ${cred.token}`, "Content-Type": "application/json", Accept: "application/json" };
      if (gz) headers["Content-Encoding"] = "gzip";
      const res = await this.fetchFn(this.url(businessDayId), { method: "PUT", headers, body: gz ?? text, signal: AbortSignal.timeout(300_000) });
      const read = await readJson(res);
      const body = read.ok ? read.body : null;
      if (res.status === 401) {
        await reportRefused(this.credentials, cred.token, problemSlug(body));
        return { kind: "unauthorized" };
      }
      if (!isOk(res.status)) {
        const final = FINAL_UPLOAD_STATUSES.has(res.status) && problemSlug(body) !== "unknown";
        return { kind: "error", cause: infraErrorFromStatus(res.status, `Platform gün arşivi yükleme başarısız (HTTP ${res.status}).`), retryable: !final };
      }
      const purge = typeof body === "object" && body !== null ? (body as { purge?: { error?: unknown; failed?: unknown } }).purge : undefined;
      const cleanup = purge !== undefined && purge !== null && (Boolean(purge.error) || (typeof purge.failed === "number" && purge.failed > 0));
      return cleanup ? { kind: "ok", cleanupPending: true } : { kind: "ok" };
    } catch (e) {
      if (isAbort(e)) return { kind: "error", cause: e, retryable: true };
      if (e instanceof TypeError) return { kind: "offline" };
      return { kind: "error", cause: e, retryable: true };
    }
  }
}

export type DiagnosticsResult = { kind: "ok"; id: string } | { kind: "offline" } | { kind: "rejected"; status: number };

export function diagnosticsClient(base: string, fetchFn: Fetch = (u, i) => fetch(u, i)) {
  return {
    async send(report: Record<string, unknown>): Promise<DiagnosticsResult> {
      let res: Response;
      try {
        res = await fetchFn(`${base}/telemetry/diagnostics`, {
          method: "POST",
          headers: { "Content-Type": "application/json", Accept: "application/json" },
          body: JSON.stringify({ surface: "pos", ...report }),
          credentials: "omit",
          signal: AbortSignal.timeout(20_000),
        });
      } catch {
        return { kind: "offline" };
      }
      if (res.status >= 500) return { kind: "offline" };
      if (res.status !== 202) return { kind: "rejected", status: res.status };
      const read = await readJson(res);
      const id = read.ok && typeof read.body === "object" && read.body !== null ? (read.body as { id?: unknown }).id : undefined;
      return typeof id === "string" ? { kind: "ok", id } : { kind: "rejected", status: res.status };
    },
  };
}
