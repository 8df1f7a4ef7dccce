// Feeds the band bridge from the read model: every change of the staff notifications (or of the checks) is
// handed over with the label of the call's table. A call whose check the read model does not know yet is held
// back a few seconds, so that a call and its check arriving in one sync are not sent with an unknown table.
import type { Readable } from "../../shared/observable";
import type { Timers } from "../../shared/timers";
import type { BandBridge, StaffNotification } from "./band-bridge";

export const UNKNOWN_CHECK_WAIT_MS = 5_000;

export interface WaiterCallSources {
  notifications: Readable<readonly StaffNotification[]>;
  /** Changes whenever the checks do. */
  checks?: Readable<unknown>;
  /** The table of a check: its id, and its name when the table is known; none for an unknown check. */
  tableOf(checkId: string): { tableId: string | null; name: string | null } | null;
}

export function tableLabelOf(sources: Pick<WaiterCallSources, "tableOf">, n: StaffNotification): string {
  const table = n.checkId ? sources.tableOf(n.checkId) : null;
  return table?.name ?? table?.tableId ?? "?";
}

export function watchWaiterCalls(
  sources: WaiterCallSources,
  bridge: BandBridge,
  notify: (text: string) => void,
  timers: Pick<Timers, "nowMs" | "after">,
): () => void {
  const firstSeen = new Map<string, number>();
  let retry: (() => void) | null = null;
  const run = () => {
    const now = timers.nowMs();
    const list = sources.notifications.get();
    const ready = list.filter((n) => {
      if (!n.checkId || (sources.tableOf(n.checkId)?.tableId ?? null) !== null) return true;
      const seen = firstSeen.get(n._id) ?? now;
      firstSeen.set(n._id, seen);
      return now - seen >= UNKNOWN_CHECK_WAIT_MS;
    });
    bridge.handle(ready, (n) => tableLabelOf(sources, n), notify);
    if (ready.length < list.length && retry === null) {
      retry = timers.after(() => {
        retry = null;
        run();
      }, UNKNOWN_CHECK_WAIT_MS);
    }
  };
  const stops = [sources.notifications.subscribe(run), sources.checks?.subscribe(run) ?? (() => undefined)];
  return () => {
    for (const stop of stops) stop();
    retry?.();
  };
}
