// The two ways to the payment-terminal service: the native commands in the desktop shell, direct HTTP in a
// browser. Both run the operations table; both throw their failures as InfraErrors.
import { InfraError, infraErrorFromStatus } from "../errors";
import {
  INPOS_OPERATIONS,
  transportOf,
  type InposTransport,
  type OperationArgs,
  type OperationName,
  type OperationResults,
} from "./operations";

/** The address as the service's root: trimmed, without trailing slashes, cut before its first "/api/" in any case. */
export function serviceRoot(address: string): string {
  const text = address.trim().replace(/\/+$/, "");
  const cut = text.toLowerCase().indexOf("/api/");
  return cut < 0 ? text : text.slice(0, cut);
}

/**
 * The check the native side makes on every address, made here before any request leaves the page: the settings
 * document that holds the address is replicated, so without it any settings writer could collect the account's
 * e-mail and password by pointing the address at a host of its own.
 */
export function checkServiceAddress(address: string, hosts: readonly [string, string]): string {
  const root = serviceRoot(address);
  const [production, test] = hosts.map((h) => `https://${h}`);
  const tailA = `yalnızca izin verilen ${production} veya ${test} adresleri kullanılabilir.`;
  const tailB = `yalnızca ${production} veya ${test} kullanılabilir.`;
  const refuse = (text: string) => new InfraError("unknown", text);
  let url: URL;
  try {
    url = new URL(root);
  } catch {
    throw refuse(`inPOS adresi geçersiz: ${tailA}`);
  }
  if (url.protocol !== "https:") throw refuse(`inPOS adresi https olmalı: ${tailA}`);
  if (url.username !== "" || url.password !== "") throw refuse(`inPOS adresi kimlik bilgisi taşıyamaz: ${tailA}`);
  if (url.port !== "") throw refuse(`inPOS adresi standart dışı port taşıyamaz: ${tailA}`);
  if (!hosts.some((h) => h.toLowerCase() === url.hostname)) throw refuse(`inPOS adresi izin verilen sunucu listesinde değil: ${tailB}`);
  return root;
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

function failedReplyText(status: number, text: string, fallback: string): string {
  let said: string = fallback;
  try {
    const body: unknown = JSON.parse(text);
    if (isRecord(body) && typeof body.message === "string") said = body.message;
    else if (isRecord(body) && typeof body.detail === "string") said = body.detail;
  } catch {
    // not JSON: the fallback stands
  }
  return `${said} (HTTP ${status})`;
}

export function bearer(token: string): string {
  return token.startsWith("Bearer ") ? token : `Bearer ${token}`;
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export type Fetch = (url: string, init: { method: string; headers: Record<string, string>; body?: string }) => Promise<{
  status: number;
  text(): Promise<string>;
}>;

export function webInposTransport(fetch: Fetch, hosts: readonly [string, string]): InposTransport {
  return transportOf(async <N extends OperationName>(name: N, args: OperationArgs[N]): Promise<OperationResults[N]> => {
    const row = INPOS_OPERATIONS[name];
    const root = checkServiceAddress(args.url, hosts);
    const request = row.web(args);
    const query = request.query?.map(([k, v]) => `${k}=${encodeURIComponent(v)}`).join("&") ?? "";
    const target = `${root}/${request.path.replace(/^\//, "")}${query === "" ? "" : `?${query}`}`;
    const headers: Record<string, string> = {};
    if ("token" in args) headers.Authorization = bearer(args.token);
    if (request.idempotencyKey !== undefined) headers["Idempotency-Key"] = request.idempotencyKey;
    if (request.body !== undefined) headers["Content-Type"] = "application/json";
    let reply: Awaited<ReturnType<Fetch>>;
    let text: string;
    try {
      reply = await fetch(target, { method: request.method, headers, ...(request.body !== undefined ? { body: JSON.stringify(request.body) } : {}) });
      text = await reply.text();
    } catch (e) {
      throw new InfraError("network", `inPOS servisine ulaşılamadı: ${messageOf(e)}`, { cause: e });
    }
    if (reply.status < 200 || reply.status > 299) throw infraErrorFromStatus(reply.status, failedReplyText(reply.status, text, row.fallback));
    if (row.parseLabel === null) return row.readWeb(null);
    let body: unknown;
    try {
      body = JSON.parse(text);
    } catch (e) {
      throw new InfraError("unknown", `${row.parseLabel}: ${messageOf(e)}`, { cause: e });
    }
    try {
      return row.readWeb(body);
    } catch (e) {
      if (e instanceof InfraError) throw e;
      throw new InfraError("unknown", `${row.parseLabel}: ${messageOf(e)}`, { cause: e });
    }
  });
}

export type Invoke = (operation: string, command: string, args: Record<string, unknown>) => Promise<unknown>;

const HTTP_SUFFIX = /\(HTTP (\d{3})\)$/;

/** A failed reply's status, which the native side gives only inside its text. */
function withStatus(failure: unknown): unknown {
  const status = failure instanceof Error ? HTTP_SUFFIX.exec(failure.message)?.[1] : undefined;
  return status === undefined ? failure : infraErrorFromStatus(Number(status), (failure as Error).message, failure);
}

export function nativeInposTransport(invoke: Invoke): InposTransport {
  return transportOf(async <N extends OperationName>(name: N, args: OperationArgs[N]): Promise<OperationResults[N]> => {
    const row = INPOS_OPERATIONS[name];
    let reply: unknown;
    try {
      reply = await invoke(name, row.command, Object.fromEntries(Object.entries(args).filter(([, v]) => v !== undefined)));
    } catch (e) {
      throw withStatus(e);
    }
    try {
      return row.readNative(reply);
    } catch (e) {
      throw new InfraError("unknown", `${row.parseLabel ?? row.fallback}: ${messageOf(e)}`, { cause: e });
    }
  });
}
