// The kitchen dispatcher over the local data layer and the print service: it writes tickets and their events
// through the gateway of the moment, reads the check's events from its repository, and prints through the frame.
import { KitchenDispatch } from "../services/kitchen-dispatch";
import type { createLocalDataLayer } from "../services/data-session";
import type { PrintService, PrinterSettings } from "../services/printing";
import { userText } from "../infrastructure/errors";
import { log } from "../infrastructure/log/log";
import { platformRuntime } from "../infrastructure/runtime";
import type { LineEventLike } from "../domain/orders/kitchen-plan";

type LocalDataLayer = ReturnType<typeof createLocalDataLayer>;

export interface KitchenServiceDeps {
  legacy: LocalDataLayer;
  deviceId: string;
  printing: Pick<PrintService, "printerNames" | "printKitchenTicket">;
  settings: Pick<PrinterSettings, "getAutomation">;
  after: (fn: () => void, ms: number) => unknown;
}

/** A failed run is tried again after this long, unless a newer snapshot came first. */
const RETRY_MS = 5_000;

export function composeKitchenServices(d: KitchenServiceDeps) {
  const rt = platformRuntime();
  const data = () => d.legacy.data;
  const kitchenDispatch = new KitchenDispatch({
    checkEvents: async (checkId) => (await d.legacy.checkEvents.listForAggregate(checkId)) as unknown as LineEventLike[],
    catalogue: async () => {
      const [products, categories, tables] = await Promise.all([data().getAllData("products"), data().getAllData("categories"), data().getAllData("tables")]);
      return { products, categories, tables } as never;
    },
    printerNames: () => d.printing.printerNames(),
    autoPrintOrders: async () => (await d.settings.getAutomation()).autoPrintOrders,
    putTicket: async (doc) => void (await data().getOrCreateData("kitchen_tickets", doc._id, doc as unknown as Record<string, unknown>)),
    putEvent: async (doc) => void (await data().getOrCreateData("kitchen_events", String(doc._id), doc)),
    printTicket: (doc) => d.printing.printKitchenTicket(doc as never),
    deviceId: d.deviceId,
    nowIso: () => rt.clock.nowIso(),
    describe: (e) => userText(e),
    warn: (text, e) => log.warn(`[kitchenDispatch] ${text}`, e),
    retryLater: (run) => void d.after(run, RETRY_MS),
  });
  return { kitchenDispatch };
}
