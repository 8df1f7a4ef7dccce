// The application logger's sinks: the web view's console, and in the shell the developer console bridge, which
// also sends every line to the native side when the shell has it switched on.
import { redactedJson, redactedText } from "./redact";
import { log, setLogSink, type LogLevel, type LogSink } from "./log";

export interface ConsoleLike {
  debug(...args: unknown[]): void;
  info(...args: unknown[]): void;
  warn(...args: unknown[]): void;
  error(...args: unknown[]): void;
}

export const CONSOLE_PREFIX = "[pos]";
export const DEV_CONSOLE_LIMIT = 4000;

// Objects reach the console as redacted JSON text, never as the live object a developer could expand; an Error
// whose text holds a known secret reaches it as its scrubbed text.
function consoleDetail(detail: unknown): unknown {
  if (typeof detail === "string") return redactedText(detail);
  if (detail instanceof Error) {
    const text = `${detail.stack ?? ""}\n${detail.message}`;
    return redactedText(text) === text ? detail : redactedText(detail.stack ?? `${detail.name}: ${detail.message}`);
  }
  return redactedJson(detail) ?? redactedText(String(detail));
}

export function consoleSink(target: ConsoleLike): LogSink {
  return (level, message, ...detail) =>
    target[level](`${CONSOLE_PREFIX} ${redactedText(message)}`, ...detail.slice(0, 1).map(consoleDetail));
}

export function devConsoleText(message: string, detail: unknown, hasDetail: boolean): string {
  let text = redactedText(message);
  if (hasDetail) {
    const extra =
      detail instanceof Error
        ? redactedText(`${detail.name}: ${detail.message}`)
        : typeof detail === "string"
          ? redactedText(detail)
          : (redactedJson(detail) ?? redactedText(String(detail)));
    text = `${text} ${extra}`;
  }
  return text.slice(0, DEV_CONSOLE_LIMIT);
}

type Invoke = (command: string, args: Record<string, unknown>) => Promise<unknown>;

export interface WindowEvents {
  addEventListener(type: "error", fn: (e: { error?: unknown; message?: string }) => void): void;
  addEventListener(type: "unhandledrejection", fn: (e: { reason?: unknown }) => void): void;
}

/**
 * Asks the shell once whether the developer console is on; when it is, every log line also goes to
 * `dev_console`, and uncaught failures are logged. Send failures are dropped: the console is a convenience.
 */
export async function startDevConsoleBridge(invoke: Invoke, target: ConsoleLike, events: WindowEvents): Promise<boolean> {
  let enabled: unknown = false;
  try {
    enabled = await invoke("dev_console_enabled", {});
  } catch {
    return false;
  }
  if (enabled !== true) return false;
  const local = consoleSink(target);
  setLogSink((level: LogLevel, message: string, ...detail: unknown[]) => {
    local(level, message, ...detail);
    const text = devConsoleText(message, detail[0], detail.length > 0);
    invoke("dev_console", { level, message: text }).catch(() => undefined);
  });
  events.addEventListener("error", (e) => log.error("[yakalanmamış hata]", e.error ?? e.message));
  events.addEventListener("unhandledrejection", (e) => log.error("[yakalanmamış promise reddi]", e.reason));
  return true;
}
