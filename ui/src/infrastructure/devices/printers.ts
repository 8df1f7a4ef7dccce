// The network printers: every failure comes back as a PrinterError with one of the six printer codes.
import type { BridgeTarget } from "../bridge";
import { WEB_ONLY_TEXT } from "../bridge";
import { InfraError, isPrinterCode, PrinterError, type PrinterCode } from "../errors";
import type { GuardedInvoke } from "../bridge";

export interface DiscoveredPrinter {
  [member: string]: unknown;
}

export interface PrinterClient {
  discover(timeoutMs: number): Promise<DiscoveredPrinter[]>;
  send(ip: string, port: number, bytes: Uint8Array | readonly number[]): Promise<void>;
  status(ip: string, port: number): Promise<boolean>;
  setAllowlist(hosts: readonly string[]): Promise<number>;
}

function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === "string") return failure;
  try {
    const json = JSON.stringify(failure);
    if (json !== undefined) return json;
  } catch {
    // a value JSON cannot write falls back to its text form
  }
  return String(failure);
}

export function toPrinterError(caught: unknown, otherwise: PrinterCode): PrinterError {
  if (caught instanceof PrinterError) return caught;
  // The guarded invoke keeps the native rejection as the cause; its printer code is what counts here.
  const failure = caught instanceof InfraError && caught.cause !== undefined ? caught.cause : caught;
  const f = failure as { code?: unknown; detail?: unknown } | null;
  if (typeof f === "object" && f !== null && isPrinterCode(f.code)) {
    return new PrinterError(f.code, typeof f.detail === "string" && f.detail !== "" ? f.detail : f.code);
  }
  return new PrinterError(otherwise, failureText(failure));
}

export function nativePrinters(invoke: GuardedInvoke): PrinterClient {
  const raw = async (command: string, args: Record<string, unknown>, otherwise: PrinterCode) => {
    try {
      return await invoke(command, command, args);
    } catch (failure) {
      throw toPrinterError(failure, otherwise);
    }
  };
  return {
    async discover(timeoutMs) {
      const list = await raw("printer_discover", { timeoutMs }, "printer_discovery_failed");
      return Array.isArray(list) ? (list as DiscoveredPrinter[]) : [];
    },
    async send(ip, port, bytes) {
      await raw("printer_send", { payload: { ip, port, bytes: Array.from(bytes) } }, "printer_failed");
    },
    async status(ip, port) {
      return (await raw("printer_status", { ip, port }, "printer_failed")) === true;
    },
    async setAllowlist(hosts) {
      const n = await raw("printer_allowlist_set", { hosts: [...hosts] }, "printer_failed");
      return typeof n === "number" ? n : 0;
    },
  };
}

export const webPrinters: PrinterClient = {
  discover: async () => [],
  send: async () => {
    throw new Error(WEB_ONLY_TEXT);
  },
  status: async () => false,
  setAllowlist: async () => 0,
};

export function printerClient(target: BridgeTarget): PrinterClient {
  return target.kind === "shell" ? nativePrinters(target.invoke) : webPrinters;
}
