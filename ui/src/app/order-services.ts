// The order road's services over the local data layer: check commands, checkout and reversal, floors and tables.
// Every write goes through the layer's guarded check-event repository or its gateway at the time of the call.
import type { createLocalDataLayer } from "../services/data-session";
import type { CheckServiceDeps } from "../services/checks";
import { orderRoadServices, type CashDrawer } from "../services/checkout";
import { ensureSystemTables, Floors, TablesCrud, TABLE_TEXTS } from "../services/tables";
import { terminalText } from "../infrastructure/errors";
import { log } from "../infrastructure/log/log";
import { platformRuntime } from "../infrastructure/runtime";

type LocalDataLayer = ReturnType<typeof createLocalDataLayer>;

export interface OrderServiceDeps {
  legacy: LocalDataLayer;
  deviceId: string;
  cashDrawer: CashDrawer;
  /** Whether the payment terminal's settings document is enabled. */
  readTerminalEnabled: () => Promise<boolean>;
  /** The report service's counter entry of a new table. */
  ensureReport?: (type: "Table", id: string, description: string) => Promise<unknown>;
}


export function composeOrderServices(d: OrderServiceDeps) {
  const rt = platformRuntime();
  const legacy = d.legacy;
  const deps: CheckServiceDeps = {
    events: () => legacy.checkEvents,
    openDayId: legacy.openDay.openDayId,
    terminalId: () => d.deviceId,
    clock: rt.clock,
    ids: rt.ids,
    digest: rt.digest,
    log: { warn: (text, failure) => log.warn(text, failure) },
  };
  // The mode is read fresh before each card payment and kept for the screens that ask for it in between.
  let terminalEnabled = false;
  const refreshTerminalSettings = async () => {
    terminalEnabled = await d.readTerminalEnabled().catch(() => terminalEnabled);
  };
  const road = orderRoadServices(deps, { terminalEnabled: () => terminalEnabled, refreshTerminalSettings, terminalText });
  road.checkout.setCashDrawer(d.cashDrawer);
  const nowMs = () => rt.clock.nowMs();
  const openTables = (tableId: string) => (legacy.readModelLayer?.openCheckIdsByTable().get().get(tableId)?.size ?? 0) > 0;
  const floors = new Floors(() => legacy.data, nowMs);
  const tablesCrud = new TablesCrud({ gateway: () => legacy.data, nowMs, hasOpenCheck: openTables, log: deps.log, ...(d.ensureReport ? { ensureReport: d.ensureReport } : {}) });
  return {
    ...road,
    floors,
    tablesCrud,
    /** Made on the primary after its first complete synchronisation; a failure is tried again at the next start. */
    ensureSystemTables: () => ensureSystemTables(floors, tablesCrud).catch((e) => log.warn(TABLE_TEXTS.systemTablesFailed, e)),
  };
}
export type OrderServices = ReturnType<typeof composeOrderServices>;
