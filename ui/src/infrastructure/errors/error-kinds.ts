// The failure kinds of the native side and the devices: infrastructure (a short category) and printer (a printer
// code). The user-facing kinds that rules raise live in the shared folder.

export const INFRA_CATEGORIES = [
  "pairing_rejected",
  "pairing_identity",
  "primary_not_found",
  "lan_unreachable",
  "conflict",
  "permission",
  "not_found",
  "timeout",
  "network",
  "unknown",
] as const;
export type InfraCategory = (typeof INFRA_CATEGORIES)[number];

export class InfraError extends Error {
  override readonly name = "InfraError";
  readonly code: InfraCategory;
  readonly status: number | undefined;
  override readonly cause: unknown;
  /**
   * The native side's own words when the failure is its answer. Screens show the category's text; a flow whose
   * native refusals are written for the user (the updater's) shows these instead.
   */
  readonly nativeReason: string | undefined;

  constructor(code: InfraCategory, message: string, options: { status?: number; cause?: unknown; nativeReason?: string | undefined } = {}) {
    super(message);
    this.code = code;
    this.status = options.status;
    this.cause = options.cause;
    this.nativeReason = options.nativeReason;
  }
}

export const PRINTER_CODES = [
  "printer_not_allowed",
  "printer_unreachable",
  "printer_connection_lost",
  "printer_invalid_address",
  "printer_discovery_failed",
  "printer_failed",
] as const;
export type PrinterCode = (typeof PRINTER_CODES)[number];

export function isPrinterCode(code: unknown): code is PrinterCode {
  return typeof code === "string" && (PRINTER_CODES as readonly string[]).includes(code);
}

export class PrinterError extends Error {
  override readonly name = "PrinterError";
  readonly code: PrinterCode;

  constructor(code: PrinterCode, message: string) {
    super(message);
    this.code = code;
  }
}

/** The report of a failure that a step survived. */
export class PosSwallowedError extends Error {
  override name = "PosSwallowedError";
}

/** The class of an HTTP status: the categories a status alone decides. */
export function classOfStatus(status: number): "conflict" | "permission" | "not_found" | "timeout" | "unknown" {
  if (status === 409) return "conflict";
  if (status === 401 || status === 403) return "permission";
  if (status === 404) return "not_found";
  if (status === 408 || status === 504) return "timeout";
  return "unknown";
}

export function infraErrorFromStatus(status: number, message: string, cause?: unknown): InfraError {
  return new InfraError(classOfStatus(status), message, { status, cause });
}
