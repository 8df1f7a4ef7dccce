// The one request routine both gateways send through: headers, no caching, no cookies, a time-out, and every
// failure turned into a KitchenApiError of one kind.
import { KitchenApiError, type KitchenMode, requestText } from "./errors";

/** What a reply is checked with: a zod schema, or a check written out by hand with the same results. */
export interface ReplySchema<T> {
  safeParse(input: unknown): { success: true; data: T } | { success: false };
}

export type FetchLike = (url: string, init: RequestInit) => Promise<Response>;

export interface RequestCall<T> {
  mode: KitchenMode;
  url: string;
  method: "GET" | "POST";
  schema: ReplySchema<T>;
  fetchImpl: FetchLike;
  timeoutMs: number;
  /** Present for calls that need the device: the token, or nothing when the display is not paired. */
  device?: { token: string | null | undefined };
  body?: unknown;
  ifNoneMatch?: string;
}

export type RequestOutcome<T> = { kind: "ok"; value: T; etag: string | null } | { kind: "not-modified" };

export function trimBase(url: string): string {
  return url.trim().replace(/\/+$/, "");
}

export async function sendRequest<T>(call: RequestCall<T>): Promise<RequestOutcome<T>> {
  const headers: Record<string, string> = { Accept: "application/json" };
  if (call.device !== undefined) {
    const token = call.device.token;
    if (!token) throw new KitchenApiError("unauthorized", requestText("unpaired", call.mode));
    headers.Authorization = `Device ${token}`;
  }
  if (call.body !== undefined) headers["Content-Type"] = "application/json";
  if (call.ifNoneMatch !== undefined) headers["If-None-Match"] = call.ifNoneMatch;

  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), call.timeoutMs);
  let response: Response;
  let text: string;
  try {
    response = await call.fetchImpl(call.url, {
      method: call.method,
      headers,
      ...(call.body !== undefined ? { body: JSON.stringify(call.body) } : {}),
      cache: "no-store",
      credentials: "omit",
      signal: abort.signal,
    });
    text = response.status === 304 ? "" : await response.text();
  } catch {
    throw new KitchenApiError("network", requestText("unreachable", call.mode));
  } finally {
    clearTimeout(timer);
  }

  const status = response.status;
  if (status === 304 && call.ifNoneMatch !== undefined) return { kind: "not-modified" };
  if (status === 401 && call.device !== undefined) throw new KitchenApiError("unauthorized", requestText("badToken", call.mode), 401);
  if (status >= 500) throw new KitchenApiError("server", `${requestText("serverPrefix", call.mode)}${status}).`, status);
  if (status < 200 || status > 299) throw new KitchenApiError("rejected", `İstek reddedildi (${status}).`, status);

  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    throw new KitchenApiError("invalid-response", requestText("notJson", call.mode), status);
  }
  const parsed = call.schema.safeParse(json);
  if (!parsed.success) throw new KitchenApiError("invalid-response", requestText("badShape", call.mode), status);
  return { kind: "ok", value: parsed.data, etag: response.headers.get("ETag") };
}

type GatewayCall<T> = Omit<RequestCall<T>, "mode" | "fetchImpl" | "timeoutMs" | "url"> & { path: string };

/** A gateway's end of the routine: its base address, token source, fetch and time-out. */
export class Transport {
  readonly getToken: () => string | null | undefined;
  private readonly baseUrl: string;
  private readonly fetchImpl: FetchLike;
  private readonly timeoutMs: number;

  constructor(
    private readonly mode: KitchenMode,
    options: { baseUrl: string; getToken: () => string | null | undefined; fetchImpl?: FetchLike; timeoutMs?: number },
    defaultTimeoutMs: number,
  ) {
    this.baseUrl = trimBase(options.baseUrl);
    this.getToken = options.getToken;
    this.fetchImpl = options.fetchImpl ?? ((url, init) => fetch(url, init));
    this.timeoutMs = options.timeoutMs ?? defaultTimeoutMs;
  }

  /** A device call: the current token, or an `unauthorized` failure without sending. */
  device() {
    return { token: this.getToken() };
  }

  send<T>({ path, ...rest }: GatewayCall<T>): Promise<RequestOutcome<T>> {
    return sendRequest({ ...rest, mode: this.mode, url: this.baseUrl + path, fetchImpl: this.fetchImpl, timeoutMs: this.timeoutMs });
  }

  /** A call that must answer with a body (no cached ETag applies). */
  async value<T>(call: GatewayCall<T>): Promise<T> {
    const outcome = await this.send(call);
    if (outcome.kind !== "ok") throw new KitchenApiError("invalid-response", requestText("badShape", this.mode));
    return outcome.value;
  }
}
