// The satellite lock's controller over the frame's services: the lock monitor's link, the internet probe, the
// day as this device's read model holds it, and the onboarding's takeover and rejoin.
import type { OnboardingUi } from "../controllers/onboarding";
import { SatelliteLockUi } from "../controllers/satellite-lock";
import type { ShellState } from "../controllers/shell";
import { emptyBusinessDayState } from "../domain/business-day/fold";
import { shortTime } from "../domain/money/time";
import type { Composition } from "./composition-root";
import { log } from "../infrastructure/log/log";
import { buildTakeoverSummary, summaryView, type LockMonitor, type SummaryView } from "../services/satellite-lock";
import type { Timers } from "../shared/timers";

export function buildSatelliteLockUi(d: { lockMonitor: LockMonitor; legacy: Composition["services"]["legacy"]; shell: ShellState; onboardingUi: OnboardingUi; timers: Timers }): SatelliteLockUi<SummaryView> {
  const tableName = (id: string) => {
    const t = d.legacy.readModelLayer?.cache("tables")?.get().find((x) => x._id === id) as { name?: unknown } | undefined;
    return typeof t?.name === "string" ? t.name : null;
  };
  return new SatelliteLockUi<SummaryView>({
    link: d.lockMonitor.state,
    internetReachable: d.shell.internetReachable,
    summary: () => {
      const layer = d.legacy.readModelLayer;
      const day = layer?.businessDayState().get() ?? emptyBusinessDayState();
      return summaryView(buildTakeoverSummary(day, layer?.checkProjections().get() ?? [], tableName, d.lockMonitor.lastReachedAt()), shortTime);
    },
    prepareExpectedGeneration: () => d.onboardingUi.expectedTakeoverGeneration(),
    takeOver: (pin, o) => d.onboardingUi.takeOver(pin, o),
    continueWithAccount: () => d.onboardingUi.continueTakeoverWithAccount(),
    rejoin: () => d.onboardingUi.rejoin(),
    rePair: () => d.onboardingUi.startDiscovery(),
    warn: (context, detail) => log.warn(context, detail),
    timers: d.timers,
  });
}
