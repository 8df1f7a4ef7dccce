// The diagnostic report: a redacted summary of the register and its recent log lines for the maker's support.
// It leaves through the platform (a satellite's through its primary's relay) or waits, one report, until it can.
import { HIDDEN, isSensitiveName, redact } from "./redaction";

export const NAME_LIMIT = 60;
export const VALUE_LIMIT = 300;
export const LOG_LIMIT = 500;
export const PENDING_REPORT_KEY = "diagnostics_pending_report";

export interface LogLine {
  at: string;
  level: string;
  message: string;
}
export interface DiagnosticReport {
  release: string;
  tenant?: string;
  location?: string;
  device?: string;
  summary: Record<string, string>;
  logs: LogLine[];
}
export type GatewayAnswer = { kind: "ok"; id: string } | { kind: "offline" } | { kind: "rejected"; status: number };
export type SendResult = { kind: "sent"; id: string } | { kind: "queued" } | { kind: "rejected"; status: number };
export type FlushPendingResult = { kind: "none" } | { kind: "kept" } | { kind: "removed"; id: string | null };

export interface DiagnosticsReportDeps {
  release: string;
  labels: () => { tenant?: string; location?: string; device?: string };
  /** The register's state as flat texts (version, runtime, device state and kind, sync figures). */
  summary: () => Promise<Record<string, unknown>> | Record<string, unknown>;
  /** The in-memory log ring, already scrubbed of the secrets this runtime knows. */
  logs: () => readonly LogLine[];
  gateway: { send(report: DiagnosticReport): Promise<GatewayAnswer> };
  secure: {
    read(name: typeof PENDING_REPORT_KEY): Promise<string | null>;
    write(name: typeof PENDING_REPORT_KEY, text: string): Promise<boolean>;
    remove(name: typeof PENDING_REPORT_KEY): Promise<boolean>;
  };
}

const asText = (v: unknown): string => {
  if (typeof v === "string") return v;
  if (v === undefined) return "";
  try {
    return typeof v === "object" ? (JSON.stringify(v) ?? String(v)) : String(v);
  } catch {
    return String(v);
  }
};

export function redactedSummary(summary: Record<string, unknown>): Record<string, string> {
  const out: Record<string, string> = {};
  for (const [name, value] of Object.entries(summary)) {
    out[redact(name, NAME_LIMIT)] = isSensitiveName(name) ? HIDDEN : redact(asText(value), VALUE_LIMIT);
  }
  return out;
}

export class DiagnosticsReport {
  private running: Promise<unknown> = Promise.resolve();

  constructor(private readonly d: DiagnosticsReportDeps) {}

  async build(): Promise<DiagnosticReport> {
    const labels = this.d.labels();
    const report: DiagnosticReport = {
      release: this.d.release,
      summary: redactedSummary(await this.d.summary()),
      logs: this.d.logs().map((l) => ({ at: l.at, level: l.level, message: redact(l.message, LOG_LIMIT) })),
    };
    if (labels.tenant) report.tenant = labels.tenant;
    if (labels.location) report.location = labels.location;
    if (labels.device) report.device = labels.device;
    return report;
  }

  /** One call at a time: a second waits for the first. */
  send(online: boolean): Promise<SendResult> {
    return this.serial(async () => {
      const report = await this.build();
      const answer: GatewayAnswer = online ? await this.d.gateway.send(report) : { kind: "offline" };
      if (answer.kind === "ok") {
        await this.d.secure.remove(PENDING_REPORT_KEY);
        return { kind: "sent", id: answer.id };
      }
      if (answer.kind === "rejected") return { kind: "rejected", status: answer.status };
      await this.d.secure.write(PENDING_REPORT_KEY, JSON.stringify(report));
      return { kind: "queued" };
    });
  }

  async hasPending(): Promise<boolean> {
    return (await this.d.secure.read(PENDING_REPORT_KEY)) !== null;
  }

  flushPending(): Promise<FlushPendingResult> {
    return this.serial(async () => {
      const text = await this.d.secure.read(PENDING_REPORT_KEY);
      if (text === null) return { kind: "none" };
      let report: DiagnosticReport;
      try {
        report = JSON.parse(text) as DiagnosticReport;
      } catch {
        await this.d.secure.remove(PENDING_REPORT_KEY);
        return { kind: "removed", id: null };
      }
      const answer = await this.d.gateway.send(report);
      if (answer.kind === "offline") return { kind: "kept" };
      await this.d.secure.remove(PENDING_REPORT_KEY);
      return { kind: "removed", id: answer.kind === "ok" ? answer.id : null };
    });
  }

  private serial<T>(job: () => Promise<T>): Promise<T> {
    const next = this.running.then(job, job);
    this.running = next.catch(() => undefined);
    return next;
  }
}
