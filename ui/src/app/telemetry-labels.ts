// The labels an error report and the satellites' relayed telemetry carry: the stored device's organisation,
// location and id (empty before enrolment). They are read once at start and again on every change of the
// enrolment, so a register enrolled while running labels its next report.
import type { Labels } from "../infrastructure/platform-client/telemetry";
import type { EnrollmentState } from "../services/device-identity";

export const NO_LABELS: Labels = { tenant: "", location: "", device: "" };

export function labelsOf(state: EnrollmentState): Labels {
  if (state.kind === "none") return NO_LABELS;
  const d = state.device;
  return { tenant: d.organizationId, location: d.locationId, device: d.id };
}

interface EnrollmentSource {
  storedState(): Promise<EnrollmentState>;
  onStateChange(listener: (s: EnrollmentState) => void): () => void;
}

/** The current labels of `enrollment`; `changed` is told after each new reading (the relay target follows it). */
export function telemetryLabels(enrollment: EnrollmentSource, changed: () => void) {
  let current = NO_LABELS;
  // A change announced while the first read still runs is newer than what that read gives.
  let announced = false;
  const take = (labels: Labels) => {
    current = labels;
    changed();
  };
  enrollment.onStateChange((s) => {
    announced = true;
    take(labelsOf(s));
  });
  const ready = enrollment.storedState().then(
    (s) => void (announced || take(labelsOf(s))),
    () => undefined,
  );
  return { get: (): Labels => current, ready };
}
