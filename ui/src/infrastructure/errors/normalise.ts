// Every failure that crosses the native bridge becomes an InfraError with one category: one table of the native
// side's codes, one normaliser reading it.
import { InfraError, type InfraCategory } from "./error-kinds";

/** A native code's category, or "by_text": the detail text decides as any other failure's message would. */
type NativeCategory = InfraCategory | "by_text";

export const NATIVE_ERROR_CODES: Readonly<Record<string, NativeCategory>> = {
  secure_key_random: "unknown",
  secure_key_keyring: "unknown",
  secure_key_file: "unknown",
  secure_key_data_dir: "unknown",
  lan_primary_not_found: "primary_not_found",
  lan_sync_target_not_found: "unknown",
  lan_server_not_running: "unknown",
  external_url_blocked: "unknown",
  lan_server: "by_text",
  lan_mdns: "by_text",
  lan_tenant_check: "by_text",
  app_data: "by_text",
  local_ip: "by_text",
  external_url_failed: "by_text",
  command_worker: "by_text",
  inpos_url_rejected: "unknown",
  inpos_token_missing: "unknown",
  inpos_client: "by_text",
  inpos_unreachable: "by_text",
  inpos_response_read: "by_text",
  inpos_http: "by_text",
  inpos_response_invalid: "by_text",
  calendar_token_uri_rejected: "unknown",
  calendar_client: "by_text",
  calendar_assertion: "by_text",
  calendar_token: "by_text",
  calendar_events: "by_text",
  mobile_update_unsupported: "unknown",
  mobile_update_state: "unknown",
  mobile_update_http_client: "by_text",
  mobile_update_manifest: "by_text",
  mobile_update_download: "by_text",
  mobile_update_storage: "by_text",
  mobile_update_installer: "by_text",
};

export const FALLBACK_MESSAGE = "altyapı hatası";

/** The native side's category of a code; a code named like an object's own member ("constructor") is none. */
function nativeCategory(code: string | undefined): NativeCategory | undefined {
  return code !== undefined && Object.hasOwn(NATIVE_ERROR_CODES, code) ? NATIVE_ERROR_CODES[code] : undefined;
}

// What the native side and the platform say when a wait ran out; an argument named "timeoutSecs" is none of it.
const TIMEOUT_TEXTS = [/\btimed out\b/i, /\btimeout was reached\b/i];
/** The native reader's refusal of an argument, which names the argument and is never a time-out. */
const ARGUMENT_REFUSAL = /^invalid args `/;

const NETWORK_CODES = ["ECONNREFUSED", "ECONNRESET", "ENOTFOUND", "EHOSTUNREACH", "ENETUNREACH", "EAI_AGAIN"];
const NETWORK_TEXTS = [
  "failed to fetch",
  "networkerror",
  "network request failed",
  "load failed",
  "connection refused",
  "no route to host",
  "econnrefused",
  "enotfound",
  "ehostunreach",
  "ulaşılamadı",
];

interface ReadFailure {
  name: string;
  message: string;
  status: number | undefined;
  code: string | undefined;
  detail: string | undefined;
}

function member(value: unknown, key: string): unknown {
  return typeof value === "object" && value !== null ? (value as Record<string, unknown>)[key] : undefined;
}

function text(value: unknown): string | undefined {
  return typeof value === "string" ? value : undefined;
}

function readFailure(failure: unknown): ReadFailure {
  if (typeof failure === "string") {
    return { name: "", message: failure.trim(), status: undefined, code: undefined, detail: undefined };
  }
  const parts = ["message", "reason", "detail"].map((k) => text(member(failure, k))).filter((t) => t !== undefined);
  const status = member(failure, "status");
  return {
    name: text(member(failure, "name")) ?? "",
    message: parts.join(" ").trim(),
    status: typeof status === "number" && Number.isFinite(status) ? status : undefined,
    code: text(member(failure, "code")),
    detail: text(member(failure, "detail")),
  };
}

function statusInText(message: string): number | undefined {
  const m = /\(HTTP (\d{3})\)/.exec(message);
  return m ? Number(m[1]) : undefined;
}

type Rule = [InfraCategory, (f: Classified, has: (needle: string) => boolean) => boolean];
interface Classified {
  name: string;
  message: string;
  status: number | undefined;
  code: string | undefined;
}

// In this order; the first that holds decides.
const CATEGORY_RULES: readonly Rule[] = [
  ["pairing_rejected", (_f, has) => has("Eşleştirme anahtarı reddedildi")],
  ["pairing_identity", (f) => f.message.includes("Sunucu kimliği doğrulanamadı")],
  ["primary_not_found", (f) => f.message.includes("Ana Kasa bulunamadı")],
  ["lan_unreachable", (f) => f.message.includes("Sunucuya ulaşılamadı") || f.message.includes("Upstream erişilemez")],
  ["conflict", (f, has) => f.status === 409 || f.name === "conflict" || has("document update conflict")],
  ["permission", (f) => f.status === 401 || f.status === 403 || f.name === "unauthorized" || f.name === "forbidden"],
  ["not_found", (f) => f.status === 404 || f.name === "not_found"],
  [
    "timeout",
    (f, has) =>
      f.status === 408 ||
      f.status === 504 ||
      f.name === "TimeoutError" ||
      f.code === "ETIMEDOUT" ||
      (!ARGUMENT_REFUSAL.test(f.message) && (TIMEOUT_TEXTS.some((re) => re.test(f.message)) || has("zaman aşımı"))),
  ],
  ["network", (f, has) => (f.code !== undefined && NETWORK_CODES.includes(f.code)) || NETWORK_TEXTS.some(has)],
];

function categoryOf(f: Classified): InfraCategory {
  // English needles lose their "I" under Turkish folding, Turkish ones their "İ" under the root's: both are
  // tried, and the second is made only when the text has one of those letters.
  const folded = [f.message.toLowerCase()];
  if (/[Iİ]/.test(f.message)) folded.push(f.message.toLocaleLowerCase("tr-TR"));
  const has = (needle: string) => folded.some((t) => t.includes(needle.toLowerCase()));
  return CATEGORY_RULES.find(([, holds]) => holds(f, has))?.[0] ?? "unknown";
}

/** The native side's own words: a text it answered, or the detail of its {code, detail}; a bare code is none. */
function nativeReasonOf(failure: unknown, read: ReadFailure): string | undefined {
  const words = typeof failure === "string" ? read.message : read.detail?.trim();
  return words === undefined || words === "" ? undefined : words;
}

function byText(read: ReadFailure, failure: unknown, nativeReason: string | undefined): InfraError {
  const status = read.status ?? statusInText(read.message);
  const message = read.message !== "" ? read.message : FALLBACK_MESSAGE;
  const code = categoryOf({ ...read, message, status });
  return new InfraError(code, message, { status, cause: failure, nativeReason });
}

export function normaliseError(failure: unknown): InfraError {
  if (failure instanceof InfraError) return failure;
  const read = readFailure(failure);
  const nativeReason = nativeReasonOf(failure, read);
  const native = nativeCategory(read.code);
  if (native === undefined) return byText(read, failure, nativeReason);
  const message = read.detail !== undefined && read.detail !== "" ? read.detail : read.code!;
  if (native !== "by_text") return new InfraError(native, message, { cause: failure, nativeReason });
  // The detail alone decides, as if the native side had sent it as a plain message.
  return byText({ name: "", message, status: undefined, code: undefined, detail: undefined }, failure, nativeReason);
}
