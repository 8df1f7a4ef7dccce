// The kitchen dispatcher and the marketplace orders over the local data layer and the print service: they write
// through the gateway and the repositories of the moment, and print through the frame.
import { KitchenDispatch } from "../services/kitchen-dispatch";
import { MarketplaceAvailability, MarketplaceFlow, MarketplaceOrders } from "../services/marketplace-orders";
import type { OrderEntry } from "../services/checks";
import type { Checkout } from "../services/checkout";
import { MENU_TEXTS, MenuOrders, StaffNotifications, type MenuOrdersDeps } from "../services/qr-orders";
import type { PendingOperationStore } from "../data/outbox";
import { isConflict } from "../data/gateway";
import { reduceCheckEvents } from "../domain/check/projection";
import { printableCheck } from "../services/printing";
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
  printing: Pick<PrintService, "billPrinter" | "printKitchenTicket" | "printCheck">;
  settings: Pick<PrinterSettings, "getAutomation" | "listSaved">;
  after: (fn: () => void, ms: number) => unknown;
}

/** A failed run is tried again after this long, unless a newer snapshot came first. */
const RETRY_MS = 5_000;

export function composeOrderFlowServices(d: KitchenServiceDeps & { orderEntry: OrderEntry; checkout: Checkout; pending: PendingOperationStore }) {
  const rt = platformRuntime();
  const data = () => d.legacy.data;
  const kitchenDispatch = new KitchenDispatch({
    checkEvents: async (checkId) => (await d.legacy.checkEvents.listForAggregate(checkId)) as unknown as LineEventLike[],
    catalogue: async () => {
      const [products, categories, tables] = await Promise.all([data().getAllData("products"), data().getAllData("categories"), data().getAllData("tables")]);
      return { products, categories, tables } as never;
    },
    printers: () => d.settings.listSaved(),
    autoPrintOrders: async () => (await d.settings.getAutomation()).autoPrintOrders,
    // Created on the database the registers share, so that of two dispatching registers one writes it and the
    // other is refused with a conflict; while that database cannot be reached, in the local store as before.
    putTicket: async (doc) => {
      const shared = d.legacy.sharedDatabase();
      const fields = doc as unknown as Record<string, unknown>;
      if (shared !== null) {
        try {
          return await data().createIn(shared, "kitchen_tickets", doc._id, fields);
        } catch (e) {
          if (isConflict(e)) throw e;
          log.warn("[kitchenDispatch] paylaşılan veritabanına ulaşılamadı; fiş yerel depoya yazılıyor", e);
        }
      }
      await data().getOrCreateData("kitchen_tickets", doc._id, fields);
    },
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
  const marketplaceAvailability = new MarketplaceAvailability({
    presence: () => data().getAllData("marketplace_presence") as never,
    setProductStatus: async (id, status) => {
      const w = await data().changeData("products", id, (current) => ({ ...current, status }));
      return w.masterWrite.ok && w.localWrite.ok;
    },
    appendEvent: (e) => d.legacy.marketplaceEvents.append(e as never),
    digest: rt.digest,
    terminalId: () => d.deviceId,
    nowIso: () => rt.clock.nowIso(),
  });
  const marketplaceFlow = new MarketplaceFlow({
    accept: (order, actor) => marketplaceOrders.accept(order, actor),
    warn: (text, e) => log.warn(`[marketplace] ${text}`, e),
  });
  const menuDeps: MenuOrdersDeps = {
    getDoc: async (c, id) => (await data().getData(c, id)) as never,
    changeDoc: (c, id, fn) => data().changeData(c, id, fn as never),
    catalogue: async () => {
      const [products, overrides, tables] = await Promise.all([data().getAllData("products"), data().getAllData("menu_catalog_overrides"), data().getAllData("tables")]);
      return { products, overrides, tables } as never;
    },
    events: () => d.legacy.checkEvents,
    openDayId: d.legacy.openDay.openDayId,
    checkout: d.checkout,
    printReceipt: async (checkId) => {
      if (!(await d.settings.getAutomation()).autoPrintPayments) return { ok: true, note: "" };
      const printer = await d.printing.billPrinter();
      if (printer === null) return { ok: true, note: MENU_TEXTS.receiptSkipped };
      const check = reduceCheckEvents(await d.legacy.checkEvents.listForAggregate(checkId));
      const table = check.tableId === null ? null : await data().getData("tables", check.tableId);
      if (table === null) return { ok: false, note: MENU_TEXTS.receiptNoTable };
      await d.printing.printCheck(printer, table.name, printableCheck(check, rt.clock.nowMs()));
      return { ok: true, note: MENU_TEXTS.receiptPrinted };
    },
    pending: d.pending as never,
    digest: rt.digest,
    terminalId: () => d.deviceId,
    uuid: () => rt.ids.uuid(),
    nowIso: () => rt.clock.nowIso(),
    warn: (text, e) => log.warn(`[menuOrders] ${text}`, e),
  };
  return { kitchenDispatch, marketplaceOrders, marketplaceFlow, marketplaceAvailability, menuOrders: new MenuOrders(menuDeps), staffNotifications: new StaffNotifications(menuDeps) };
}
