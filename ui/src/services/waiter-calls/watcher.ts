// Feeds the band bridge from the read model: every change of the staff notifications is handed over with the
// label of the call's table.
import type { Readable } from "../../shared/observable";
import type { BandBridge, StaffNotification } from "./band-bridge";

export interface WaiterCallSources {
  notifications: Readable<readonly StaffNotification[]>;
  /** The table of a check: its id, and its name when the table is known. */
  tableOf(checkId: string): { tableId: string | null; name: string | null } | null;
}

export function tableLabelOf(sources: Pick<WaiterCallSources, "tableOf">, n: StaffNotification): string {
  const table = n.checkId ? sources.tableOf(n.checkId) : null;
  return table?.name ?? table?.tableId ?? "?";
}

export function watchWaiterCalls(sources: WaiterCallSources, bridge: BandBridge, notify: (text: string) => void): () => void {
  return sources.notifications.subscribe((list) => bridge.handle(list, (n) => tableLabelOf(sources, n), notify));
}
