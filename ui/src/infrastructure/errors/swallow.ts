// Where the failures a step survives go: each is logged and handed to error telemetry under its registered site.
import { setSwallowedSink, SWALLOW_SITES, type SwallowSite } from "../../shared/swallowed";
import { reportError } from "../log";
import { PosSwallowedError } from "./error-kinds";

export { reportSwallowed, swallow, SWALLOW_SITES, type SwallowSite } from "../../shared/swallowed";

export type ErrorReporter = (failure: unknown) => void;
let reporter: ErrorReporter | null = null;

export function setErrorReporter(next: ErrorReporter | null): void {
  reporter = next;
}

export function reportToTelemetry(failure: unknown): void {
  if (!reporter) return;
  try {
    reporter(failure);
  } catch (e) {
    reportError(e, "Hata telemetriye verilemedi");
  }
}

function swallowedError(site: SwallowSite, failure: unknown, context?: string): PosSwallowedError {
  const where = context === undefined ? site : `${site} (${context})`;
  const what = failure instanceof Error ? `${failure.name}: ${failure.message}` : String(failure);
  const error = new PosSwallowedError(`${where}: ${what}`);
  const underlying = failure instanceof Error ? (failure.stack ?? "") : "";
  error.stack = `${error.name}: ${error.message}\n${underlying}`;
  return error;
}

function logAndCapture(site: SwallowSite, failure: unknown, context?: string): void {
  const tag = `${site} ${SWALLOW_SITES[site]}${context === undefined ? "" : ` (${context})`}`;
  reportError(failure, tag);
  reportToTelemetry(swallowedError(site, failure, context));
}
setSwallowedSink(logAndCapture);
