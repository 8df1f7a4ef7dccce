// Uncaught errors of the display, reported to the cloud platform in both modes. Bounded so a failing loop cannot
// flood the platform, and never carrying the device token or the address's hash (a pairing code may sit there).
import type { FetchLike } from "./request";
import { trimBase } from "./request";

export const RELEASE = "0.1.0";
const MESSAGE_MAX = 4_000;
const STACK_MAX = 16_000;
const SAME_REPORT_MS = 60_000;
const SAME_KEY_STACK = 300;
const MEMORY_MAX = 100;
const WINDOW_MS = 60_000;
const WINDOW_MAX = 5;

export type ReportKind = "error" | "unhandledrejection";

export interface TelemetryOptions {
  cloudApiBase: string;
  /** The paired display's id, when paired. */
  deviceId: () => string | null | undefined;
  /** The page's path: never its query or hash. */
  path: () => string;
  fetchImpl?: FetchLike;
  now?: () => number;
}

function messageOf(value: unknown): string {
  if (value instanceof Error) return `${value.name}: ${value.message}`;
  if (typeof value === "string") return value;
  try {
    const json = JSON.stringify(value);
    if (json !== undefined) return json;
  } catch {
    // A cyclic value falls to its plain text form.
  }
  return String(value);
}

export class ErrorReporter {
  private readonly sent = new Map<string, number>();
  private windowStart: number | null = null;
  private windowCount = 0;
  private readonly url: string;
  private readonly fetchImpl: FetchLike;
  private readonly now: () => number;

  constructor(private readonly options: TelemetryOptions) {
    this.url = `${trimBase(options.cloudApiBase)}/v1/telemetry/errors`;
    this.fetchImpl = options.fetchImpl ?? ((u, i) => fetch(u, i));
    this.now = options.now ?? (() => Date.now());
  }

  report(kind: ReportKind, value: unknown): void {
    try {
      this.send(kind, value);
    } catch {
      // The reporter must never become the next uncaught error.
    }
  }

  private send(kind: ReportKind, value: unknown): void {
    const message = messageOf(value).slice(0, MESSAGE_MAX);
    const rawStack = value instanceof Error ? value.stack : undefined;
    const stack = typeof rawStack === "string" && rawStack !== "" ? rawStack.slice(0, STACK_MAX) : undefined;
    const now = this.now();
    const key = `${message}\n${(stack ?? "").slice(0, SAME_KEY_STACK)}`;
    const last = this.sent.get(key);
    if (last !== undefined && now - last < SAME_REPORT_MS) return;
    if (this.windowStart === null || now - this.windowStart >= WINDOW_MS) {
      this.windowStart = now;
      this.windowCount = 0;
    }
    if (this.windowCount >= WINDOW_MAX) return;
    this.windowCount += 1;
    if (this.sent.size > MEMORY_MAX) this.sent.clear();
    this.sent.set(key, now);

    const device = this.options.deviceId();
    const body = {
      surface: "kitchen",
      kind,
      message,
      ...(stack !== undefined ? { stack } : {}),
      url: this.options.path(),
      release: RELEASE,
      ...(device ? { device } : {}),
    };
    this.fetchImpl(this.url, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(body),
      keepalive: true,
      credentials: "omit",
    }).catch(() => undefined);
  }
}

/** Listens to the page's uncaught errors and unhandled rejections. */
export function installErrorTelemetry(options: Omit<TelemetryOptions, "path">, target: Window = window): ErrorReporter {
  const reporter = new ErrorReporter({ ...options, path: () => target.location.pathname });
  target.addEventListener("error", (event: ErrorEvent) => {
    reporter.report("error", event.error ?? (event.message || "bilinmeyen hata"));
  });
  target.addEventListener("unhandledrejection", (event: PromiseRejectionEvent) => {
    reporter.report("unhandledrejection", event.reason ?? "bilinmeyen ret");
  });
  return reporter;
}
