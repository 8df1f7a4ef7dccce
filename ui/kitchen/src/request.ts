// The one request routine both gateways send through: headers, no caching, no cookies, a time-out, and every
// failure turned into a KitchenApiError of one kind.
import type { z } from "zod";
import { KitchenApiError, type KitchenMode, requestText } from "./errors";

export type FetchLike = (url: string, init: RequestInit) => Promise<Response>;

export interface RequestSpec<T> {
  mode: KitchenMode;
  url: string;
  method: "GET" | "POST";
  schema: z.ZodType<T>;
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

export async function sendRequest<T>(spec: RequestSpec<T>): Promise<RequestOutcome<T>> {
  const headers: Record<string, string> = { Accept: "application/json" };
  if (spec.device !== undefined) {
    const token = spec.device.token;
    if (!token) throw new KitchenApiError("unauthorized", requestText("unpaired", spec.mode));
    headers.Authorization = `Device ${token}`;
  }
  if (spec.body !== undefined) headers["Content-Type"] = "application/json";
  if (spec.ifNoneMatch !== undefined) headers["If-None-Match"] = spec.ifNoneMatch;

  const abort = new AbortController();
  const timer = setTimeout(() => abort.abort(), spec.timeoutMs);
  let response: Response;
  let text: string;
  try {
    response = await spec.fetchImpl(spec.url, {
      method: spec.method,
      headers,
      ...(spec.body !== undefined ? { body: JSON.stringify(spec.body) } : {}),
      cache: "no-store",
      credentials: "omit",
      signal: abort.signal,
    });
    text = response.status === 304 ? "" : await response.text();
  } catch {
    throw new KitchenApiError("network", requestText("unreachable", spec.mode));
  } finally {
    clearTimeout(timer);
  }

  const status = response.status;
  if (status === 304 && spec.ifNoneMatch !== undefined) return { kind: "not-modified" };
  if (status === 401 && spec.device !== undefined) throw new KitchenApiError("unauthorized", requestText("badToken", spec.mode), 401);
  if (status >= 500) throw new KitchenApiError("server", `${requestText("serverPrefix", spec.mode)}${status}).`, status);
  if (status < 200 || status > 299) throw new KitchenApiError("rejected", `İstek reddedildi (${status}).`, status);

  let json: unknown;
  try {
    json = JSON.parse(text);
  } catch {
    throw new KitchenApiError("invalid-response", requestText("notJson", spec.mode), status);
  }
  const parsed = spec.schema.safeParse(json);
  if (!parsed.success) throw new KitchenApiError("invalid-response", requestText("badShape", spec.mode), status);
  return { kind: "ok", value: parsed.data, etag: response.headers.get("ETag") };
}

type CallSpec<T> = Omit<RequestSpec<T>, "mode" | "fetchImpl" | "timeoutMs" | "url"> & { path: string };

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

  send<T>({ path, ...rest }: CallSpec<T>): Promise<RequestOutcome<T>> {
    return sendRequest({ ...rest, mode: this.mode, url: this.baseUrl + path, fetchImpl: this.fetchImpl, timeoutMs: this.timeoutMs });
  }

  /** A call that must answer with a body (no cached ETag applies). */
  async value<T>(spec: CallSpec<T>): Promise<T> {
    const outcome = await this.send(spec);
    if (outcome.kind !== "ok") throw new KitchenApiError("invalid-response", requestText("badShape", this.mode));
    return outcome.value;
  }
}
