// The in-memory log: the last 500 entries for the diagnostics report, each also handed to the installed sink.
import { platformRuntime } from "../runtime";
import { knownSecrets, redactedJson, redactedText } from "./redact";

export type LogLevel = "debug" | "info" | "warn" | "error";
export interface LogEntry {
  at: string;
  level: LogLevel;
  message: string;
}
export type LogSink = (level: LogLevel, message: string, detail?: unknown) => void;

export const LOG_CAPACITY = 500;
export const MESSAGE_LIMIT = 1000;
const STACK_LINES = 6;

export function detailText(detail: unknown): string {
  if (detail instanceof Error) {
    const stack = (detail.stack ?? "").split("\n").slice(0, STACK_LINES).join("\n");
    const text = stack.includes(detail.message) ? stack : `${detail.name}: ${detail.message}\n${stack}`;
    return redactedText(text);
  }
  if (typeof detail === "string") return redactedText(detail);
  return redactedJson(detail) ?? redactedText(String(detail));
}

function entryText(message: string, detail: unknown, hasDetail: boolean): string {
  const text = hasDetail ? `${redactedText(message)} ${detailText(detail)}` : redactedText(message);
  return text.length > MESSAGE_LIMIT ? `${text.slice(0, MESSAGE_LIMIT)}…` : text;
}

/** A ring of the newest entries and the sink every entry also goes to. */
export class LogRing {
  private entries: LogEntry[] = [];
  private sink: LogSink | null = null;

  constructor(readonly capacity: number = LOG_CAPACITY) {}

  setSink(next: LogSink | null): void {
    this.sink = next;
  }

  record(level: LogLevel, message: string, args: unknown[]): void {
    try {
      this.entries.push({ at: platformRuntime().clock.nowIso(), level, message: entryText(message, args[0], args.length > 0) });
      if (this.entries.length > this.capacity) this.entries.splice(0, this.entries.length - this.capacity);
    } catch {
      // Logging must never break the step that logs.
    }
    if (this.sink) {
      if (args.length > 0) this.sink(level, message, args[0]);
      else this.sink(level, message);
    }
  }

  snapshot(): LogEntry[] {
    return this.entries.map((e) => ({ ...e }));
  }

  /** Back to a fresh ring: no entries, no sink. */
  reset(): void {
    this.entries = [];
    this.sink = null;
  }
}

const ring = new LogRing();

export function setLogSink(next: LogSink | null): void {
  ring.setSink(next);
}

export const log = {
  debug: (message: string, ...detail: [unknown?]) => ring.record("debug", message, detail),
  info: (message: string, ...detail: [unknown?]) => ring.record("info", message, detail),
  warn: (message: string, ...detail: [unknown?]) => ring.record("warn", message, detail),
  error: (message: string, ...detail: [unknown?]) => ring.record("error", message, detail),
};

export function logSnapshot(): LogEntry[] {
  return ring.snapshot();
}

/** The application's log as at start-up: no entries, no sink, no known secret. */
export function resetLog(): void {
  ring.reset();
  knownSecrets.reset();
}

export function reportError(failure: unknown, tag: string): void {
  log.error(`[${tag}]`, failure);
}
