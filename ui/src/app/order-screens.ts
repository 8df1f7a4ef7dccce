// The order road's screen controllers over the composition: order entry and payment, with what they read of the
// active read model. Built once by the root's shell UI.
import { openDayIdOf } from "../services/business-day";
import type { CheckProjection } from "../domain/check/projection-types";
import { CartUi, CheckReopenUi, ORDER_ENTRY_TEXTS, OrderEntryUi, TableTransferUi, type KitchenPort } from "../controllers/order-entry";
import { userText } from "../infrastructure/errors";
import { printableCheck } from "../services/printing";
import { isSystemTableName, SYSTEM_TABLES } from "../services/tables";
import { PaymentUi, type QrIntent, type QrOrder } from "../controllers/payment";
import type { PinGateUi } from "../controllers/staff";
import type { ShellState } from "../controllers/shell";
import type { CartItem } from "../domain/orders/cart";
import { log } from "../infrastructure/log/log";
import { platformRuntime } from "../infrastructure/runtime";
import { Observable, type Readable } from "../shared/observable";
import type { Composition, Services } from "./composition-root";
import { validatedList, type ReadModelUi } from "./read-model-ui";
import { KitchenLanUi } from "../controllers/kitchen";
import { LanHubClient } from "../infrastructure/lan-hub";
import { qrImage } from "../infrastructure/images";
import { failedDispatchSummary } from "../domain/orders/kitchen-plan";
import { KitchenDispatchNotifier, KitchenReadyNotifier, KitchenSlips, type KitchenEventDoc, type StoredTicket } from "../services/kitchen-dispatch";
import { catalogueProduct, ConsistencySnapshot, MarketplaceUi, MenuOrdersUi, paymentIntentDoc, qrOrderDoc, staffNotificationDoc, type Issue } from "../controllers/dashboard";
import { MenuPaymentReceiptFlow } from "../services/qr-orders";
import type { MarketplaceOrder } from "../domain/marketplace/order-fold";
import { playAlert, unlockAudioOnFirstPress } from "../ui/screens/dashboard/alert";
import { beginStep } from "../ui/components/timing";

type Legacy = Composition["services"]["legacy"];
type Layer = NonNullable<Legacy["readModelLayer"]>;

const NO_DOCS: readonly { _id: string }[] = [];
/** How long a sent order's screen waits for its push before the dashboard is built regardless. */
const ORDER_PUSH_WAIT_MS = 250;
const docsOf = <T>(legacy: Legacy, name: string): readonly T[] => (legacy.readModelLayer?.cache(name)?.get() ?? NO_DOCS) as unknown as readonly T[];

type Ticket = StoredTicket;
const tickets = (legacy: Legacy) => docsOf<Ticket>(legacy, "kitchen_tickets");
const kitchenEvents = (legacy: Legacy) => docsOf<KitchenEventDoc>(legacy, "kitchen_events");

/** What order entry reads of the kitchen: its tickets' lines, what failed to reach the kitchen, the resend. */
function kitchenOf(legacy: Legacy, dispatch: Services["kitchenDispatch"], slips: KitchenSlips): KitchenPort {
  const ofCheck = (checkId: string) => tickets(legacy).filter((t) => t.checkId === checkId);
  return {
    sendNote: () => slips.sendNote(),
    printUnprinted: (table, check, staff) => slips.printUnprinted(table, check, staff),
    ticketLineIds: (checkId) => new Set(ofCheck(checkId).flatMap((t) => t.items.flatMap((i) => i.lineIds ?? [i.lineId]))),
    failedSummary: (checkId) => {
      const events = kitchenEvents(legacy);
      const p = legacy.readModelLayer?.checkProjectionById(checkId) ?? null;
      return failedDispatchSummary(p, ofCheck(checkId), (id) => events.filter((e) => e.ticketId === id));
    },
    requestResend: (failed) => dispatch.requestResend(failed),
  };
}

/** A browser primary dispatches the kitchen itself; a desktop primary leaves it to the native worker. */
function runKitchenDispatch(c: Composition, shell: ShellState): void {
  const s = c.services;
  if (s.runtime !== "web") return;
  const legacy = s.legacy;
  let stops: (() => void)[] = [];
  const snapshot = (layer: Layer) => {
    const day = layer.businessDayState().get();
    void s.kitchenDispatch.dispatch({
      openDayId: openDayIdOf(day),
      projections: layer.checkProjections().get(),
      orders: docsOf(legacy, "orders"),
      tickets: tickets(legacy),
      events: kitchenEvents(legacy),
    });
  };
  const follow = () => {
    for (const stop of stops.splice(0)) stop();
    const layer = legacy.readModelLayer;
    if (layer === null || shell.session.get()?.role !== "primary") return;
    const sources: Readable<unknown>[] = [layer.checkProjections(), ...["orders", "kitchen_tickets", "kitchen_events"].flatMap((n) => layer.cache(n) ?? [])];
    stops = sources.map((r) => r.subscribe(() => snapshot(layer)));
  };
  legacy.activeReadModel.subscribe(follow);
  shell.session.subscribe(follow);
}

/** The marketplace flow fed by the read model's orders; it alerts on new ones and auto-accepts only as an allowed browser primary. */
function runMarketplaceFlow(c: Composition, shell: ShellState, rm: ReadModelUi): void {
  const s = c.services;
  const legacy = s.legacy;
  if (typeof window !== "undefined") unlockAudioOnFirstPress();
  s.marketplaceFlow.start({ notify: (t) => shell.notify(t), alert: playAlert });
  // The order automation as last read; an unread setting allows nothing.
  let autoAccept = false;
  // Only a browser register accepts by itself, and only once its data is there.
  const readAutomation = () => {
    if (s.runtime !== "web" || legacy.readModelLayer === null) return;
    void s.settingsDocuments.value("OrderAutomation").then((v) => (autoAccept = v?.autoApproveMarketplaceOrders === true), () => (autoAccept = false));
  };
  legacy.activeReadModel.subscribe(readAutomation);
  c.timers.every(readAutomation, 30_000);
  rm.marketplaceOrders.subscribe((orders) =>
    s.marketplaceFlow.update({
      orders,
      primary: shell.session.get()?.role === "primary",
      autoAcceptInWebView: s.runtime === "web" && autoAccept,
    }),
  );
}

/** The kitchen's notices on this register, started afresh with each read model so its first snapshot stays quiet. */
function runKitchenNotices(c: Composition, shell: ShellState): void {
  const legacy = c.services.legacy;
  let stop: (() => void) | null = null;
  legacy.activeReadModel.subscribe((layer) => {
    stop?.();
    stop = null;
    const events = layer?.cache("kitchen_events");
    if (layer === null || events === undefined) return;
    const dispatched = new KitchenDispatchNotifier(() => c.services.deviceId);
    const ready = new KitchenReadyNotifier();
    const sink = { notify: (t: string) => shell.notify(t), banner: (t: string) => shell.notifyError(t) };
    stop = events.subscribe((docs) => {
      const list = docs as unknown as KitchenEventDoc[];
      dispatched.handle(list, tickets(legacy), sink);
      ready.handle(list, tickets(legacy), sink);
    });
  });
}

export function buildOrderScreens(c: Composition, shell: ShellState, gate: PinGateUi, rm: ReadModelUi) {
  const s = c.services;
  const slips = new KitchenSlips({
    autoPrintOrders: async () => (await s.printerAdmin.getAutomation()).autoPrintOrders,
    printerCount: async () => (await s.printerAdmin.listSaved()).length,
    categoryOf: (productId) => docsOf<{ _id: string; cat_id?: string }>(s.legacy, "products").find((p) => p._id === productId)?.cat_id,
    printOrder: (table, lines, staff) =>
      s.receiptPrinting.printOrder(table, lines, staff, docsOf<{ _id: string; printer?: string }>(s.legacy, "categories").map((c) => ({ _id: c._id, printer: c.printer ?? "" }))),
  });
  const kitchen = kitchenOf(s.legacy, s.kitchenDispatch, slips);
  runKitchenDispatch(c, shell);
  const legacy = s.legacy;
  const rt = platformRuntime();
  const projections = rm.checkProjections;
  const projectionById = (id: string) => legacy.readModelLayer?.checkProjectionById(id) ?? null;
  const tableById = (id: string) => docsOf<{ _id: string; name: string }>(legacy, "tables").find((t) => t._id === id) ?? null;
  const openDayId = () => openDayIdOf(legacy.readModelLayer?.businessDayState().get());
  const warn = (text: string, e?: unknown) => log.warn(text, e);
  const notify = (text: string) => shell.notify(text);
  // Opening a table starts the table-to-screen step; the order-entry screen ends it once shown.
  const mark = (name: string) => name === "table-open" && beginStep("B4");

  const paymentUi = new PaymentUi({
    gate,
    checkout: s.checkout,
    reversal: s.paymentReversal,
    readCardMode: async () => ((await s.settingsDocuments.value("PaymentTerminal"))?.enabled === true ? "device" : "record"),
    projections,
    projectionById,
    intents: () => docsOf<QrIntent>(legacy, "menu_payment_intents"),
    qrOrders: () => docsOf<QrOrder>(legacy, "orders"),
    tableById,
    print: s.receiptPrinting,
    deviceId: s.deviceId,
    uuid: () => rt.ids.uuid(),
    nowMs: () => rt.clock.nowMs(),
    setView: (v) => shell.setViewState(v),
    notify,
    refreshDashboard: () => undefined,
    warn,
  });
  const orderEntry = new OrderEntryUi({
    gate,
    orders: {
      confirmOrder: (table, existing, items: readonly CartItem[], owner, attemptId, customer, options) =>
        s.orderEntry.confirmOrder(table, existing, items, owner, attemptId, customer, null, options),
    },
    lineAction: s.lineAction,
    projections,
    projectionById,
    waitForCheckProjection: (id, ms) => legacy.readModelLayer?.waitForCheckProjection(id, ms) ?? Promise.resolve(null),
    openDayId,
    kitchen,
    openPayment: (p) => paymentUi.open(p),
    printCheck: async (tableName, p) => {
      const printer = await s.receiptPrinting.billPrinter();
      if (printer === null) return ORDER_ENTRY_TEXTS.noPrinter;
      await s.receiptPrinting.printCheck(printer, tableName, printableCheck(p, rt.clock.nowMs()));
      return ORDER_ENTRY_TEXTS.printed;
    },
    staffName: () => s.staffSession.activeUser.get()?.name ?? null,
    deviceId: s.deviceId,
    uuid: () => rt.ids.uuid(),
    nowIso: () => rt.clock.nowIso(),
    setView: (v) => shell.setViewState(v),
    notify,
    notifySent: (t) => shell.notifyLatest("send", t),
    notifyFailure: (t) => shell.notifyError(t),
    refreshDashboard: () => undefined,
    pushed: () => legacy.whenPushed(ORDER_PUSH_WAIT_MS),
    mark,
    warn,
  });
  const catalogue = {
    products: rm.products,
    categories: rm.categories,
    subCategories: rm.subCategories,
    tables: rm.tables,
    internetReachable: shell.internetReachable,
    systemTable: (name: string) => (name === SYSTEM_TABLES.FAST_SALE ? "fast-sale" : isSystemTableName(name) ? "virtual" : null),
  };
  const menuOrdersUi = new MenuOrdersUi({ gate, menuOrders: s.menuOrders, staffNotifications: s.staffNotifications, notify, warn });
  const marketplaceUi = new MarketplaceUi({
    gate,
    orders: s.marketplaceOrders,
    flow: s.marketplaceFlow,
    setStoreOpen: (open, actor) => s.marketplaceAvailability.setStoreOpen(open, actor),
    notify,
  });
  runMarketplaceFlow(c, shell, rm);
  runKitchenNotices(c, shell);
  const intents = validatedList(rm.menuPaymentIntents, "menu_payment_intents", paymentIntentDoc);
  // A desktop primary's native receipt worker prints these slips; only a browser primary prints them here.
  const receipts = new MenuPaymentReceiptFlow({ printPaymentReceipt: (id) => s.menuOrders.printPaymentReceipt(id), warn });
  receipts.start(notify);
  intents.subscribe((list) => {
    void menuOrdersUi.attach(list);
    void receipts.update({ intents: list, primary: s.runtime === "web" && shell.session.get()?.role === "primary" });
  });
  // Order statuses that failed after money was taken: tried again now and every minute.
  const retry = () => void (legacy.readModelLayer === null ? undefined : s.menuOrders.retryPendingOrderStatus().catch((e) => warn("Bekleyen QR sipariş durumları yeniden denenemedi", e)));
  c.timers.every(retry, 60_000);
  legacy.activeReadModel.subscribe((layer) => layer !== null && retry());
  const dashboard = {
    projections,
    qrOrders: validatedList(rm.menuOrders, "orders", qrOrderDoc),
    intents,
    notifications: validatedList(rm.staffNotifications, "menu_staff_notifications", staffNotificationDoc),
    marketplace: rm.marketplaceOrders,
    tables: catalogue.tables,
    products: validatedList(rm.products, "products", catalogueProduct),
    openDayId,
    issues: rm.checkConsistencyIssues as Readable<readonly Issue[]>,
    consistency: new ConsistencySnapshot(c.timers),
    nowMs: () => rt.clock.nowMs(),
    printCheck: (p: CheckProjection) => void (async () => {
      const printer = await s.receiptPrinting.billPrinter();
      const table = p.tableId === null ? null : tableById(p.tableId);
      if (printer === null) return notify(ORDER_ENTRY_TEXTS.noPrinter);
      await s.receiptPrinting.printCheck(printer, table?.name ?? "", printableCheck(p, rt.clock.nowMs()));
      notify(ORDER_ENTRY_TEXTS.printed);
    })().catch((e) => notify(`${ORDER_ENTRY_TEXTS.printFailed}: ${e instanceof Error ? e.message : String(e)}`)),
  };
  const kitchenLanUi = new KitchenLanUi({
    hub: () => {
      const session = shell.session.get();
      return session === null ? null : new LanHubClient({ baseUrl: session.baseUrl, pairingKey: session.pairingKey });
    },
    isPrimary: () => shell.session.get()?.role === "primary",
    // The primary's node info names its address on the local network when the server is exposed there.
    lanAddress: () => {
      const node = shell.session.get()?.nodeInfo as { ip?: unknown; port?: unknown; lan_exposed?: unknown } | null | undefined;
      return node?.lan_exposed === true && typeof node.ip === "string" && typeof node.port === "number" ? { ip: node.ip, port: node.port } : null;
    },
    nowMs: () => rt.clock.nowMs(),
    notify,
    qrImage: (text, width) => qrImage(text, width),
  });
  const commands = {
    gate,
    tables: catalogue.tables as unknown as Readable<readonly { _id: string; name: string }[]>,
    workableCheck: (tableId: string) => orderEntry.workableCheck(tableId),
    projectionById,
    transfer: s.tableTransfer,
    reopen: s.checkReopen,
    deviceId: s.deviceId,
    uuid: () => rt.ids.uuid(),
    notify,
    refreshDashboard: () => undefined,
  };
  return {
    orderEntry,
    cartUi: new CartUi(orderEntry, () => rt.clock.nowMs()),
    paymentUi,
    orderCatalogue: catalogue,
    menuOrdersUi,
    marketplaceUi,
    dashboardData: dashboard,
    kitchenLanUi,
    tableTransferUi: new TableTransferUi(commands),
    checkReopenUi: new CheckReopenUi(commands),
  };
}
export type OrderScreens = ReturnType<typeof buildOrderScreens>;
