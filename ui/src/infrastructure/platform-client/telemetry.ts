// Error reports leave the site: each passes the secret scrub, the same error is sent once a minute at most, and
// no more than five reports go out in a minute. On a satellite they go through the primary's hub instead.
import { setErrorReporter } from "../errors";
import { redactedText, type WindowEvents } from "../log";
import { platformRuntime } from "../runtime";
import type { Fetch } from "./platform-client";

export interface ErrorReport {
  surface: "pos";
  kind: "error" | "unhandledrejection";
  message: string;
  stack?: string;
  release?: string;
  tenant?: string;
  location?: string;
  device?: string;
}
export type ReportSender = (report: ErrorReport) => void;

export const MESSAGE_LIMIT = 4000;
export const STACK_LIMIT = 16_000;
export const DEDUP_MS = 60_000;
export const PER_MINUTE = 5;
const KEY_STACK = 300;
const KEY_MEMORY = 100;

function messageOf(error: unknown): string {
  if (error instanceof Error) return `${error.name}: ${error.message}`;
  if (typeof error === "string") return error;
  try {
    return JSON.stringify(error) ?? String(error);
  } catch {
    return String(error);
  }
}

export interface Labels {
  tenant: string;
  location: string;
  device: string;
}

export function errorTelemetry(send: ReportSender, options: { release?: string; labels?: () => Labels } = {}) {
  const sentAt = new Map<string, number>();
  let windowStart = Number.NEGATIVE_INFINITY;
  let inWindow = 0;
  return {
    capture(error: unknown, kind: ErrorReport["kind"] = "error"): void {
      const now = platformRuntime().clock.nowMs();
      const message = redactedText(messageOf(error)).slice(0, MESSAGE_LIMIT);
      const rawStack = error instanceof Error && typeof error.stack === "string" ? error.stack : undefined;
      const stack = rawStack === undefined ? undefined : redactedText(rawStack).slice(0, STACK_LIMIT);
      const key = `${message}\n${(stack ?? "").slice(0, KEY_STACK)}`;
      const last = sentAt.get(key);
      if (last !== undefined && now - last < DEDUP_MS) return;
      if (sentAt.size > KEY_MEMORY) sentAt.clear();
      sentAt.set(key, now);
      if (now - windowStart >= DEDUP_MS) {
        windowStart = now;
        inWindow = 0;
      }
      // Over the limit the report is dropped, but it still counts as sent for the one-a-minute rule.
      if (++inWindow > PER_MINUTE) return;
      const labels = options.labels?.();
      const report: ErrorReport = { surface: "pos", kind, message };
      if (stack !== undefined) report.stack = stack;
      if (options.release) report.release = options.release;
      if (labels?.tenant) report.tenant = labels.tenant;
      if (labels?.location) report.location = labels.location;
      if (labels?.device) report.device = labels.device;
      try {
        send(report);
      } catch {
        // Telemetry never breaks what it reports on.
      }
    },
  };
}
export type ErrorTelemetry = ReturnType<typeof errorTelemetry>;

/** Posts a report to the platform, without credentials; failures are ignored. */
export function platformErrorSender(base: string, fetchFn: Fetch = (u, i) => fetch(u, i)): ReportSender {
  return (report) => {
    void fetchFn(`${base}/telemetry/errors`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify(report),
      keepalive: true,
      credentials: "omit",
    }).catch(() => undefined);
  };
}

/** Starts capturing: swallowed errors, uncaught errors and unhandled rejections. */
export function startErrorTelemetry(telemetry: ErrorTelemetry, events: WindowEvents | null) {
  setErrorReporter((failure) => telemetry.capture(failure, "error"));
  let on = true;
  events?.addEventListener("error", (e) => {
    if (on) telemetry.capture(e.error ?? (e.message || "bilinmeyen hata"), "error");
  });
  events?.addEventListener("unhandledrejection", (e) => {
    if (on) telemetry.capture(e.reason ?? "bilinmeyen ret", "unhandledrejection");
  });
  return {
    capture: telemetry.capture,
    dispose() {
      on = false;
      setErrorReporter(null);
    },
  };
}

export interface RelayUpstream {
  relayTelemetry(kind: string, body: unknown): Promise<{ status: number; body: unknown } | null>;
}
export type DiagnosticsResultOf = { kind: "ok"; id: string } | { kind: "offline" } | { kind: "rejected"; status: number };

/** Which way telemetry leaves this register, following its role. */
export function telemetryRelay(options: {
  setTelemetryRelay: (target: Record<string, string>) => Promise<unknown>;
  base: string;
  labels: () => Labels;
  logFailure: (text: string, e: unknown) => void;
}) {
  let primary = false;
  let upstream: RelayUpstream | null = null;
  const relay = {
    onPrimaryStarted() {
      primary = true;
      upstream = null;
      void relay.refreshTarget();
    },
    onSatellitePaired(next: RelayUpstream) {
      primary = false;
      upstream = next;
    },
    onStopped() {
      primary = false;
      upstream = null;
    },
    async refreshTarget() {
      if (!primary) return;
      const l = options.labels();
      const target: Record<string, string> = { baseUrl: options.base };
      if (l.tenant) target.tenant = l.tenant;
      if (l.location) target.location = l.location;
      if (l.device) target.device = l.device;
      try {
        await options.setTelemetryRelay(target);
      } catch (e) {
        options.logFailure("Uydu telemetrisi hedefi yerel sunucuya verilemedi", e);
      }
    },
    satelliteRelay(): ((kind: string, body: unknown) => Promise<{ status: number; body: unknown } | null>) | null {
      const u = upstream;
      return u ? (kind, body) => u.relayTelemetry(kind, body) : null;
    },
    diagnosticsGateway(direct: { send(report: Record<string, unknown>): Promise<DiagnosticsResultOf> }) {
      return {
        async send(report: Record<string, unknown>): Promise<DiagnosticsResultOf> {
          const r = relay.satelliteRelay();
          if (!r) return direct.send(report);
          const answer = await r("diagnostics", { surface: "pos", ...report });
          if (answer === null || answer.status >= 500) return { kind: "offline" };
          const id = typeof answer.body === "object" && answer.body !== null ? (answer.body as { id?: unknown }).id : undefined;
          if (answer.status !== 202 || typeof id !== "string") return { kind: "rejected", status: answer.status };
          return { kind: "ok", id };
        },
      };
    },
  };
  return relay;
}
