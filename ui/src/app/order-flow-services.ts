// The kitchen dispatcher and the marketplace orders over the local data layer and the print service: they write
// through the gateway and the repositories of the moment, and print through the frame.
import { KitchenDispatch } from "../services/kitchen-dispatch";
import { MarketplaceFlow, MarketplaceOrders } from "../services/marketplace-orders";
import type { OrderEntry } from "../services/checks";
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

export function composeOrderFlowServices(d: KitchenServiceDeps & { orderEntry: OrderEntry }) {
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
  const marketplaceOrders = new MarketplaceOrders({
    confirmOrder: (table, items, owner, attemptId, origin) => d.orderEntry.confirmOrder(table, null, items as never, owner, attemptId, null, origin),
    appendEvent: (e) => d.legacy.marketplaceEvents.append(e as never),
    catalogue: async () => {
      const [tables, products] = await Promise.all([data().getAllData("tables"), data().getAllData("products")]);
      return { tables, products } as never;
    },
    checkEvents: (checkId) => d.legacy.checkEvents.listForAggregate(checkId) as never,
    digest: rt.digest,
    terminalId: () => d.deviceId,
    nowIso: () => rt.clock.nowIso(),
    nowMs: () => rt.clock.nowMs(),
    warn: (text, e) => log.warn(`[marketplace] ${text}`, e),
  });
  const marketplaceFlow = new MarketplaceFlow({
    accept: (order, actor) => marketplaceOrders.accept(order, actor),
    warn: (text, e) => log.warn(`[marketplace] ${text}`, e),
  });
  return { kitchenDispatch, marketplaceOrders, marketplaceFlow };
}
