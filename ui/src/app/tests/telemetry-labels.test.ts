import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installPlatformRuntime, manualRuntime, resetPlatformRuntime } from "../../infrastructure/runtime";
import { errorTelemetry, telemetryRelay, type ErrorReport } from "../../infrastructure/platform-client/telemetry";
import type { EnrollmentState } from "../../services/device-identity";
import { telemetryLabels } from "../telemetry-labels";

const device = { id: "dev-1", organizationId: "org-1", locationId: "loc-1", kind: "main" as const };

/** An enrolment source whose stored state and announcements the test sets. */
function enrollment(stored: EnrollmentState) {
  const listeners: ((s: EnrollmentState) => void)[] = [];
  return {
    storedState: async () => stored,
    onStateChange: (l: (s: EnrollmentState) => void) => (listeners.push(l), () => undefined),
    announce: (s: EnrollmentState) => listeners.forEach((l) => l(s)),
  };
}

/** The labels wired as the composition root wires them: into error reports and the primary's relay target. */
function wired(source: ReturnType<typeof enrollment>) {
  const reports: ErrorReport[] = [];
  const targets: Record<string, string>[] = [];
  const labels = telemetryLabels(source, () => void relay.refreshTarget());
  const relay = telemetryRelay({
    setTelemetryRelay: async (t) => void targets.push(t),
    base: "https://platform.example/v1",
    labels: () => labels.get(),
    logFailure: () => undefined,
  });
  const telemetry = errorTelemetry((r) => reports.push(r), { labels: () => labels.get() });
  return { reports, targets, relay, telemetry, ready: () => labels.ready };
}

beforeEach(() => installPlatformRuntime(manualRuntime()));
afterEach(() => resetPlatformRuntime());

describe("telemetry labels", () => {
  it("error reports and the relay target carry the enrolled device's labels, not empty ones", async () => {
    const w = wired(enrollment({ kind: "active", device, verified: false }));
    await w.ready();
    w.relay.onPrimaryStarted();
    w.telemetry.capture(new Error("bozuk"));
    await Promise.resolve();
    expect(w.reports.map((r) => [r.tenant, r.location, r.device])).toEqual([["org-1", "loc-1", "dev-1"]]);
    expect(w.targets).toEqual([{ baseUrl: "https://platform.example/v1", tenant: "org-1", location: "loc-1", device: "dev-1" }]);
  });

  it("a register enrolled while running labels its next report and renews the primary's relay target", async () => {
    const source = enrollment({ kind: "none" });
    const w = wired(source);
    await w.ready();
    w.relay.onPrimaryStarted();
    w.telemetry.capture(new Error("önce"));
    source.announce({ kind: "active", device: { ...device, locationId: "loc-2" }, verified: true });
    w.telemetry.capture(new Error("sonra"));
    await Promise.resolve();
    expect(w.reports.map((r) => [r.message, r.tenant, r.location, r.device])).toEqual([
      ["Error: önce", undefined, undefined, undefined],
      ["Error: sonra", "org-1", "loc-2", "dev-1"],
    ]);
    expect(w.targets.map((t) => t.location)).toEqual([undefined, "loc-2"]);
  });

  it("an announcement during the first read is not overwritten by that read's older state", async () => {
    let release: (s: EnrollmentState) => void = () => undefined;
    const source = { ...enrollment({ kind: "none" }), storedState: () => new Promise<EnrollmentState>((r) => (release = r)) };
    const labels = telemetryLabels(source, () => undefined);
    source.announce({ kind: "active", device, verified: true });
    release({ kind: "none" });
    await labels.ready;
    expect(labels.get()).toEqual({ tenant: "org-1", location: "loc-1", device: "dev-1" });
  });
});
