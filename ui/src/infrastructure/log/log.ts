// The in-memory log: the last 500 entries for the diagnostics report, each also handed to the installed sink.
import { platformRuntime } from "../runtime";
import { redactedJson } from "./redact";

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

const entries: LogEntry[] = [];
let sink: LogSink | null = null;

export function setLogSink(next: LogSink | null): void {
  sink = next;
}

export function detailText(detail: unknown): string {
  if (detail instanceof Error) {
    const stack = (detail.stack ?? "").split("\n").slice(0, STACK_LINES).join("\n");
    return stack.includes(detail.message) ? stack : `${detail.name}: ${detail.message}\n${stack}`;
  }
  if (typeof detail === "string") return detail;
  return redactedJson(detail) ?? String(detail);
}

function entryText(message: string, detail: unknown, hasDetail: boolean): string {
  const text = hasDetail ? `${message} ${detailText(detail)}` : message;
  return text.length > MESSAGE_LIMIT ? `${text.slice(0, MESSAGE_LIMIT)}…` : text;
}

function record(level: LogLevel, message: string, args: unknown[]): void {
  try {
    entries.push({ at: platformRuntime().clock.nowIso(), level, message: entryText(message, args[0], args.length > 0) });
    if (entries.length > LOG_CAPACITY) entries.splice(0, entries.length - LOG_CAPACITY);
  } catch {
    // Logging must never break the step that logs.
  }
  if (sink) {
    if (args.length > 0) sink(level, message, args[0]);
    else sink(level, message);
  }
}

export const log = {
  debug: (message: string, ...detail: [unknown?]) => record("debug", message, detail),
  info: (message: string, ...detail: [unknown?]) => record("info", message, detail),
  warn: (message: string, ...detail: [unknown?]) => record("warn", message, detail),
  error: (message: string, ...detail: [unknown?]) => record("error", message, detail),
};

export function logSnapshot(): LogEntry[] {
  return entries.map((e) => ({ ...e }));
}

/** Test set-up only. */
export function clearLog(): void {
  entries.length = 0;
}

export function reportError(failure: unknown, tag: string): void {
  log.error(`[${tag}]`, failure);
}
