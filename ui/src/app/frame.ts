// The root's shell UI over the composition: the shell state and the frame's controllers, built once.
import { mount } from "svelte";
import {
  INITIAL_LEGACY_STATUS,
  Lifecycle,
  mayInterrupt,
  PrinterStatusUi,
  ShellState,
  type DataSessionPort,
  type Session,
  type ShellUi,
} from "../controllers/shell";
import { NavUi, PinGateUi, StaffLoginUi, UsersSettingsUi } from "../controllers/staff";
import type { CardChargeDialog } from "../controllers/card-charge";
import { TablesViewUi, type OccupancyMaps, type ViewTable } from "../controllers/tables";
import { validateDocument } from "../domain/documents/registry";
import { reportSwallowed, userText } from "../infrastructure/errors";
import { LanHubClient } from "../infrastructure/lan-hub";
import { log } from "../infrastructure/log/log";
import { Observable } from "../shared/observable";
import App from "../ui/shell/App.svelte";
import { keyboardHost } from "../ui/components/keyboard-host";
import { FRAME_CONTEXT } from "../ui/components/frame-context";
import type { Composition, HostEnvironment } from "./composition-root";
import { start, type MountedRoot, type StartOptions, type StartPage } from "./start";
import { APP_VERSION } from "./version";
import { runUpdateChecks } from "./update-checks";
import { watchLocalNetwork } from "./local-network";
import { buildSettingsUi } from "./settings-ui";
import { buildBusinessDayControllers } from "./business-day-frame";
import { followCollection } from "./follow-collection";
import { AllowlistFollower } from "../services/printing";
import { buildPaymentTerminalSettingsUi, buildTerminalPaymentUi } from "./terminal-services";
import { watchBandCalls } from "./band-services";
import { buildOrderScreens, type OrderScreens } from "./order-screens";
import { DashboardUi } from "../controllers/dashboard";
import { appActions } from "./action-services";
import { formatKurus } from "../domain/money/amounts";
import { buildDiagnosticsUi, relayFollowsSession } from "./diagnostics-services";
import { buildKitchenPairingUi } from "./kitchen-pairing";
import { activitySessionJob } from "./activity-job";
import { buildReadModelUi, validatedList, type ReadModelUi } from "./read-model-ui";
import { buildSatelliteLockUi } from "./satellite-lock-services";
import { DeveloperMode } from "../controllers/settings/general";
import { PrintersUi } from "../controllers/settings/printers";
import { CalendarReservations, ReservationsUi } from "../controllers/settings/reservations";
// The icon font and the icons the screens draw, through the build.
import "../ui/icons.css";

/** The local data layer as the session lifecycle drives it. */
export function dataSessionPort(legacy: Composition["services"]["legacy"]): DataSessionPort {
  return {
    attach: async (target) => void (await legacy.attach(target)),
    detach: () => legacy.detach(),
    status: () => {
      const s = legacy.status();
      return { ...INITIAL_LEGACY_STATUS, ...s, lastBootstrap: s.lastBootstrap === null ? null : { ...s.lastBootstrap } };
    },
    activateReadModel: () => legacy.readModelLayer,
    // The read model ends with the data session's detach.
    dropReadModel: () => undefined,
    readModelFeedState: () => (legacy.readModelLayer === null ? "stopped" : "live"),
  };
}

const ownMembers = (d: { _id: string }): Record<string, unknown> => {
  const { _id: _gone, ...rest } = d;
  return rest;
};

const NO_OCCUPANCY: OccupancyMaps = { openCheckIdsByTable: new Map(), checkProjectionById: () => null, tableOccupancyChangedAt: new Map() };

/** The active read model's open checks by table, as one value that follows the read model's view. */
function followOccupancy(rm: ReadModelUi): Observable<OccupancyMaps> {
  const out = new Observable<OccupancyMaps>(NO_OCCUPANCY);
  const publish = () =>
    out.set({
      openCheckIdsByTable: rm.openCheckIdsByTable.get(),
      tableOccupancyChangedAt: rm.tableOccupancyChangedAt.get(),
      checkProjectionById: (id) => rm.checkProjectionById(id),
    });
  for (const source of [rm.openCheckIdsByTable, rm.tableOccupancyChangedAt, rm.checkProjections]) source.subscribe(publish);
  return out;
}

function buildTablesView(rm: ReadModelUi, nowMs: () => number, openOrderEntry: (table: ViewTable) => void): TablesViewUi {
  const own = <N extends "tables" | "floors">(name: N) => (d: { _id: string }) => ({ _id: d._id, ...validateDocument(name, ownMembers(d), "new") });
  return new TablesViewUi({
    tables: validatedList(rm.tables, "tables", own("tables")),
    floors: validatedList(rm.floors, "floors", own("floors")),
    occupancy: followOccupancy(rm),
    nowMs,
    openOrderEntry: (table) => {
      openedTable.set(table);
      openOrderEntry(table);
    },
  });
}
export const openedTable = new Observable<ViewTable | null>(null);

export function buildShellUi(c: Composition, data: DataSessionPort = dataSessionPort(c.services.legacy)): ShellUi {
  const s = c.services;
  const shell = new ShellState();
  // The payment screen's card button and other screens read the platform probe through the shell.
  s.internetReachability.subscribe((up) => shell.internetReachable.set(up));
  const timers = c.timers;
  const describe = (e: unknown) => userText(e);
  const report = (text: string) => {
    shell.notify(text);
    shell.notifyError(text);
  };
  const storeId = () => {
    try {
      return s.legacy.registry.identity.tenantId();
    } catch {
      return null;
    }
  };
  const contextKey = () => {
    const session = shell.session.get();
    const entry = orders?.orderEntry;
    const pay = orders?.paymentUi;
    return JSON.stringify([storeId(), session?.role ?? null, session?.baseUrl ?? null, shell.viewState.get(), entry?.table.get()?._id ?? null, entry?.projection.get()?.checkId ?? null, pay?.checkId.get() ?? null]);
  };
  const pinGateUi = new PinGateUi(s.authorization, contextKey, report, timers);
  const readModelUi = buildReadModelUi(s.legacy);
  const orders: OrderScreens = buildOrderScreens(c, shell, pinGateUi, readModelUi);
  const diagnostics = buildDiagnosticsUi({
    services: c.diagnostics, legacy: s.legacy, session: () => shell.session.get(), upstreamReachable: shell.upstreamReachable,
    refreshOthers: async () => undefined, notify: (t) => shell.notify(t), describe,
  });
  const developerMode = new DeveloperMode(c.localFlags);
  // A session's own upstream answers where it has one (a browser's cloud database stands in for the hub).
  const remoteSyncStatus = (session: Session) => {
    const own = session.upstream as { remoteSyncStatus?: () => Promise<unknown> } | null;
    return typeof own?.remoteSyncStatus === "function" ? own.remoteSyncStatus() : new LanHubClient({ baseUrl: session.baseUrl, pairingKey: session.pairingKey }).remoteSyncStatus();
  };
  // The native allow-list follows every change of the saved printers, this register's or another's.
  const allowlist = new AllowlistFollower(() => s.printerAdmin.syncAllowlist(), (t, e) => log.warn(t, e));
  followCollection(s.legacy, "settings", (doc) => doc as { _id: string; key?: unknown; value?: unknown }).subscribe((docs) => {
    if (docs.length > 0) allowlist.observe(docs);
  });
  const lifecycle = new Lifecycle({
    data,
    remoteSyncStatus,
    watchLink: (session) => s.lockMonitor.watch(session),
    syncPrinterAllowlist: () => s.printerAdmin.syncAllowlist(),
    checkEntry: () => s.authorization.checkEntry(),
    notifyError: (t) => shell.notifyError(t),
    describe,
    info: (t) => log.info(t),
    warn: (t, e) => log.warn(t, e),
    timers,
    sessionJobs: (session) => {
      const stops = [
        diagnostics.sessionJobs(session, timers),
        activitySessionJob(
          { runtime: s.runtime, reports: s.reports, layer: () => s.legacy.readModelLayer, reportFailure: (e) => reportSwallowed("report.activity_snapshot", e) },
          session,
          timers,
        ),
      ];
      return () => stops.forEach((stop) => stop());
    },
    // The system floor and tables are made by the primary alone, once its data has arrived.
    afterFirstSync: async (session) => {
      if (session.role === "primary") {
        await s.ensureSystemTables();
        void s.recoverDayCloses();
        // Goods receipts entered at the back office are booked onto the primary's stock cards.
        s.stockReceipts.start();
      }
    },
  });
  const staffLoginUi = new StaffLoginUi({
    authorization: s.authorization,
    session: s.staffSession,
    provisioning: s.staffProvisioning,
    role: () => shell.session.get()?.role ?? null,
    returning: () => lifecycle.staffPresentAtAttach || lifecycle.initialSyncCompleted,
    firstSyncGate: async () => {
      const session = shell.session.get();
      return session === null ? { complete: false, block: "local-detached", detail: null } : lifecycle.initialSyncGate(session);
    },
    reattach: async () => {
      const session = shell.session.get();
      if (session !== null) await lifecycle.reattach(session);
    },
    setView: (v) => shell.setViewState(v),
    notify: (t) => shell.notify(t),
    describe,
    warn: (t, e) => log.warn(t, e),
    timers,
  });
  const day = buildBusinessDayControllers(c, { shell, pinGateUi, lifecycle: () => lifecycle, describe });
  const navUi = new NavUi({
    requireAccess: (screen, proceed) => pinGateUi.requireAccess(screen, proceed),
    // Leaving a cart with unsent lines asks first, as its own "Geri Dön" does.
    setView: (v) => orders.orderEntry.leaveThen(() => shell.setViewState(v)),
    clearSubCategory: (v) => (v === "settings" ? shell.settingsCategory : shell.reportsCategory).set(null),
    load: (v) => day.load(v),
    toggleFullScreen: () => s.bridge.toggleFullscreen(),
    notifyError: (t) => shell.notifyError(t),
    describe,
  });
  const settingsUi = buildSettingsUi(c, { shell, follow: followCollection });
  const usersSettingsUi = new UsersSettingsUi({
    // The cache keeps a document without its revision and store members: its own members are read as a new
    // document's, and its id beside them.
    groups: followCollection(s.legacy, "users_group", (d) => ({ _id: d._id, ...validateDocument("users_group", ownMembers(d), "new") })),
    accounts: followCollection(s.legacy, "users", (d) => ({ _id: d._id, ...validateDocument("users", ownMembers(d), "new") })),
    userGroups: s.userGroups,
    userAccounts: s.userAccounts,
    notify: (t) => shell.notify(t),
    describe: (e, context) => userText(e, context),
  });
  const dashboardUi = new DashboardUi({
    data: orders.dashboardData,
    customers: {
      list: settingsUi.customersUi.customers,
      save: async (customer) => {
        const saved = await settingsUi.customersUi.addAndReturn(customer);
        return saved && { id: saved._id };
      },
    },
    entry: orders.orderEntry,
    timers,
  });
  const tablesViewUi = buildTablesView(readModelUi, timers.nowMs, (table) => void orders.orderEntry.openTable(table));
  const staffName = new Observable<{ name: string; role: string } | null>(null);
  s.staffSession.activeUser.subscribe((u) => staffName.set(u === null ? null : { name: u.name, role: s.staffSession.activeGroup.get()?.name ?? u.role }));

  const cardChargeUi = new Observable<CardChargeDialog | null>(null);
  const terminalPaymentUi = buildTerminalPaymentUi({ services: s, sharing: c.terminalPasswordSharing, slot: cardChargeUi, shell, timers });
  shell.session.subscribe((session) => c.setBandSessionRole(session?.role ?? null));
  shell.session.subscribe(relayFollowsSession(c.telemetryRelay, s.runtime));
  watchBandCalls(s.legacy, s.bandBridge, (t) => shell.notify(t), timers);

  const onboardingUi = c.onboarding.onboardingUi(shell, {
    printReport: (title, rows) => s.receiptPrinting.printPlainReport(title, rows),
    money: (k) => formatKurus(k),
  });
  const satelliteLockUi = buildSatelliteLockUi({ lockMonitor: s.lockMonitor, legacy: s.legacy, shell, onboardingUi, timers });
  const actions = appActions({
    composition: c,
    shell,
    onboardingUi,
    remoteSyncStatus,
    dataBusy: diagnostics.diagnosticsUi.legacyBusy,
    afterLocalReset: () => void diagnostics.outboxDiagnosticsUi.refresh(),
    tableName: (id) => {
      const t = s.legacy.readModelLayer?.cache("tables")?.get().find((d) => d._id === id) as { name?: unknown } | undefined;
      return typeof t?.name === "string" ? t.name : null;
    },
  });
  return {
    ui: {
      onboardingUi,
      pinGateUi,
      staffLoginUi,
      navUi,
      usersSettingsUi,
      ...settingsUi,
      tablesViewUi,
      dashboardUi,
      ...day,
      ...orders,
      // The card-charge dialog shown over everything; the terminal payment queue puts its dialog here.
      cardChargeUi,
      terminalPaymentUi,
      paymentTerminalSettingsUi: buildPaymentTerminalSettingsUi({ settings: s.terminalSettings, shell }),
      lifecycle,
      outboxDiagnosticsUi: diagnostics.outboxDiagnosticsUi,
      diagnosticsUi: diagnostics.diagnosticsUi,
      diagnosticsReportUi: diagnostics.diagnosticsReportUi,
      kitchenPairingUi: buildKitchenPairingUi(s.kitchenPairing, shell, (t) => shell.notify(t)),
      flushOutboxNow: diagnostics.flushNow,
      appActions: actions,
      developerModeUi: developerMode,
      reservationsUi: new ReservationsUi(
        new CalendarReservations({
          // Read raw from the master copy: the document carries the calendar's service account as the peers keep it.
          readSettings: () => s.legacy.registry.master.get("mcp_settings").then((d) => d as unknown as Record<string, unknown>, (e: { status?: number }) => (e?.status === 404 ? null : Promise.reject(e))),
          listEvents: (id, account, from, to) => c.devices.calendar.listEvents(id, account, from, to),
          now: () => new Date(timers.nowMs()),
        }),
      ),
      printersUi: new PrintersUi({ admin: s.printerAdmin, printTest: (p) => s.receiptPrinting.printTest(p), notify: (t) => shell.notify(t), describe }),
      developerMode: developerMode.enabled,
      shellState: shell,
      appVersion: APP_VERSION,
      readModelUi,
      printerStatusUi: new PrinterStatusUi(s.receiptPrinting.health),
      satelliteLock: s.lockMonitor.state,
      satelliteLockUi,
      staffName,
      updateUi: s.updateUi,
      // Consulted before an update reloads the page; the controllers not built yet hold no work.
      interruptGuard: () =>
        mayInterrupt({
          view: shell.viewState.get(),
          confirmOpen: shell.pendingConfirm.get() !== null,
          callerOpen: shell.isCallerModalOpen.get(),
          pinOpen: pinGateUi.open.get(),
          qrPrintOpen: settingsUi.qrPrintUi.modal.get() !== null,
          cardPaymentQueued: terminalPaymentUi.queue.get().length > 0,
          orderEntrySubmitting: orders.orderEntry.submitting.get(),
          orderEntryUnsaved: orders.orderEntry.hasUnsavedWork,
        }),
    },
    shell,
    actions,
    version: APP_VERSION,
  };
}

const LIFECYCLE_VIEWS = new Set(["staff-login", "home", "dashboard", "order-entry", "payment", "settings", "reports", "cashbox", "end-day"]);

/** Starts the session's lifecycle whenever a session exists and a work view shows; stops it otherwise. */
export function runLifecycle(ui: ShellUi): () => void {
  let stop: (() => void) | null = null;
  let running: Session | null = null;
  const judge = () => {
    const session = ui.shell.session.get();
    const wanted = session !== null && LIFECYCLE_VIEWS.has(ui.shell.viewState.get()) ? session : null;
    if (wanted === running) return;
    stop?.();
    stop = null;
    running = wanted;
    if (wanted !== null) stop = ui.ui.lifecycle.start(wanted);
  };
  const a = ui.shell.session.subscribe(judge);
  const b = ui.shell.viewState.subscribe(judge);
  return () => {
    a();
    b();
    stop?.();
  };
}

/**
 * The page's start-up with the root mounted on it: a new version of the worker reloads the page only when the
 * root's interrupt guard allows it.
 */
export function startRoot(page: StartPage, host: HostEnvironment, options?: StartOptions): { composition: Composition; shellUi: ShellUi } {
  let shellUi: ShellUi | null = null;
  const composition = start(
    page,
    host,
    (root, c): MountedRoot => {
      const mounted = mountRoot(root, c);
      shellUi = mounted;
      return { reloadSafe: () => mounted.ui.interruptGuard() };
    },
    options,
  );
  return { composition, shellUi: shellUi! };
}

/** The root component on the page's root element. */
export function mountRoot(root: unknown, composition: Composition): ShellUi {
  const shellUi = buildShellUi(composition);
  composition.diagnostics.flushPendingAtStart();
  mount(App, { target: root as Element, context: new Map([[FRAME_CONTEXT.key, shellUi]]) });
  // Focus opens the on-screen keyboard only where the application setting `keyboard` is "1".
  const legacy = composition.services.legacy;
  composition.timers.every(() => {
    const value = (legacy.settingsSnapshot()?.AppSettings as { value?: { keyboard?: unknown } } | null | undefined)?.value;
    keyboardHost.enabled = value?.keyboard === "1";
  }, 1_000);
  runLifecycle(shellUi);
  watchLocalNetwork(composition, shellUi.shell);
  runUpdateChecks(shellUi, composition.services.updateUi, composition.timers);
  const actions = shellUi.actions as ReturnType<typeof appActions>;
  void actions.bootstrap().catch((e) => log.warn("Uygulama başlatılamadı", e));
  return shellUi;
}
