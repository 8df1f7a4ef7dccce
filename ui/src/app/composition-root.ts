// Builds every service of the register once, in a fixed order (later steps use earlier results). Members join the
// map as their services are built; none is a placeholder.
import { withActionGuard } from "../services/action-guard/action-guard";
import { effectiveBandGateway } from "../infrastructure/bridge/band-gateway";
import { bridgeTarget, createBridge, createNetworkBridge } from "../infrastructure/bridge/bridge";
import { readOrCreateDeviceId } from "../infrastructure/bridge/device-id";
import { shellIpcOf, type RuntimeKind } from "../infrastructure/bridge/shell-ipc";
import { backupsFolder } from "../infrastructure/devices/backups";
import { calendarClient } from "../infrastructure/devices/calendar";
import { printerClient } from "../infrastructure/devices/printers";
import {
  desktopUpdater,
  mobilePlatformOf,
  mobileUpdater,
  webUpdater,
  type Updater,
} from "../infrastructure/devices/updaters";
import { consoleSink, startDevConsoleBridge } from "../infrastructure/log/console-logger";
import { setLogSink } from "../infrastructure/log/log";
import { installPlatformRuntime, systemRuntime } from "../infrastructure/runtime/platform-runtime";
import type { HostEnvironment } from "../infrastructure/host";
import { OperationStore, PendingOperationStore, openOutboxDatabase } from "../data/outbox";
import { ConflictResolver, watchConflicts, type ConflictResolution } from "../data/conflicts";
import { bootstrapFromMaster, projectChanges, writeBackup, type MasterSnapshot } from "../data/projection";
import { SecureStorage, secureCredentials, type IdbFactory } from "../infrastructure/secure-storage";
import {
  cloudSyncTarget,
  openCloudRemote,
  openHubRemote,
  openRegistry,
  setCloudSyncTarget,
  type CloudSyncTarget,
  type LocalDatabaseRegistry,
  type PouchDatabase,
  type ProjectDocuments,
} from "../infrastructure/pouchdb";
import { readBusinessDayAuthority } from "../infrastructure/lan-hub";
import { platformRuntime } from "../infrastructure/runtime";
import { createLocalDataLayer } from "../services/data-session";
import type { ConflictWatch, SessionTarget } from "../data/session";
import { createCloudSyncBridge, createTelemetryRelayBridge } from "../infrastructure/bridge/bridge";
import {
  errorTelemetry,
  platformErrorSender,
  startErrorTelemetry,
  telemetryRelay,
} from "../infrastructure/platform-client";
import { log } from "../infrastructure/log/log";
import { APP_VERSION, PLATFORM_BASE } from "./version";
import { composeFrameServices } from "./frame-services";
import { staffDirectoryWatch } from "./staff-directory-watch";
import { composeIdentity } from "./identity-services";
import { NO_LABELS, telemetryLabels } from "./telemetry-labels";
import { composeOrderServices } from "./order-services";
import { composeSettingsServices } from "./settings-services";
import { composeBusinessDayServices } from "./business-day-services";
import { composeTerminalServices } from "./terminal-services";
import { composeBandServices } from "./band-services";
import { composeOrderFlowServices } from "./order-flow-services";
import { composeOnboarding } from "./onboarding-services";
import { composeDiagnostics } from "./diagnostics-services";
import { composeKitchenPairing } from "./kitchen-pairing";
import { deviceRoleRecord, readRecord } from "../domain/device/records";
import { ROLE_KEY } from "../services/device-identity";

export type { HostEnvironment } from "../infrastructure/host";

function chooseUpdater(target: ReturnType<typeof bridgeTarget>, host: HostEnvironment): Updater {
  if (target.kind === "web") return webUpdater(() => host.reload());
  const platform = mobilePlatformOf(host.userAgent);
  return platform === null
    ? desktopUpdater(target.ipc)
    : mobileUpdater(target.invoke, target.ipc, platform, APP_VERSION);
}

export function composeServices(kind: RuntimeKind, host: HostEnvironment) {
  // The runtime before anything that logs, times or calls the native side.
  installPlatformRuntime(host.runtime ?? systemRuntime());
  setLogSink(consoleSink(host.console));
  const ipc = kind === "shell" ? shellIpcOf(host.globals) : null;
  const target = bridgeTarget(kind, ipc, {
    openWindow: (url, name, features) => host.openWindow(url, name, features),
  });
  if (target.kind === "shell") {
    void startDevConsoleBridge((command, args) => target.invoke(command, command, args), host.console, host.events);
  }
  const deviceId = readOrCreateDeviceId(host.storage);

  // The outbox database is never replicated; its stores outlive every data session.
  const outboxDb = openOutboxDatabase(host.localDatabases ?? {});
  const operations = new OperationStore(outboxDb);
  const pendingOperations = new PendingOperationStore(outboxDb);

  // The local data layer and its data session: the shell's session replicates with the primary's `alldata` under
  // the pairing key, a browser's with the cloud database under its token.
  // The cloud database a browser register syncs with, opened once per target address: a conflict's common
  // ancestor compacted away locally is read there.
  let cloud: { url: string; db: PouchDatabase } | null = null;
  const cloudDatabase = (): PouchDatabase | null => {
    const target = cloudSyncTarget();
    if (target === null) return null;
    if (cloud?.url !== target.url) cloud = { url: target.url, db: openCloudRemote(target.url) };
    return cloud.db;
  };
  const backups = backupsFolder(target);
  const conflictWatch: ConflictWatch | null =
    kind === "web"
      ? (registry, snapshot, onResolved, onError) =>
          watchConflicts({
            resolver: new ConflictResolver(() => registry.master, cloudDatabase),
            store: registry.master,
            snapshot,
            onResolved,
            onError,
          })
      : null;
  const legacy = createLocalDataLayer({
    deviceId,
    openRegistry: (identity) => openRegistry(identity, host.localDatabases ?? {}),
    now: () => platformRuntime().clock.nowIso(),
    backups: kind === "shell" ? backups : null,
    openRemote: (t: SessionTarget) => (kind === "shell" ? openHubRemote(t.baseUrl, t.pairingKey ?? "") : openCloudRemote(t.baseUrl)),
    readAuthority: kind === "shell" ? (base, key, signal) => readBusinessDayAuthority(base, key, signal ? { signal } : {}) : null,
    bootstrap: (registry, request) => bootstrapFromMaster(registry, backups, request),
    project: projectChanges,
    watchConflicts: conflictWatch,
    outbox: outboxDb,
  });

  const bridge = createBridge(target, host.document);
  const indexedDb = host.indexedDB ?? (() => (host.globals as { indexedDB: IdbFactory }).indexedDB);
  const secureStorage = new SecureStorage(indexedDb);
  secureStorage.setKeyProvider(() => bridge.getSecureStorageKey());
  const secure = secureCredentials(secureStorage);
  const cloudSyncBridge = createCloudSyncBridge(target, (t) => setCloudSyncTarget(t as CloudSyncTarget | null));

  const platformBase = host.platformBase ?? PLATFORM_BASE;
  // The stored device's labels, followed once the identity services are built below.
  let labels = () => NO_LABELS;
  const relay = telemetryRelay({
    setTelemetryRelay: createTelemetryRelayBridge(target).setTelemetryRelay,
    base: platformBase,
    labels: () => labels(),
    logFailure: (text, e) => log.warn(text, e),
  });
  const toPlatform = platformErrorSender(platformBase);
  // A satellite is a shell register whose stored role is `secondary`; until the role is read it counts as one,
  // so that no satellite's report leaves the site on its own.
  let satellite = kind === "shell";
  // The role is stored as its JSON record.
  if (kind === "shell") void secure.read(ROLE_KEY).then((raw) => (satellite = readRecord(deviceRoleRecord, raw)?.role === "secondary"));
  // A paired satellite reports through its primary's hub, an unpaired one not at all, any other register
  // straight to the platform.
  const telemetry = errorTelemetry(
    (report) => {
      const viaHub = relay.satelliteRelay();
      if (viaHub) void viaHub("errors", report);
      else if (!satellite) toPlatform(report);
    },
    { release: APP_VERSION, labels: () => labels() },
  );
  const devices = {
    printers: printerClient(target),
    calendar: calendarClient(target),
    backups,
    network: createNetworkBridge(target),
    bandGateway: () => effectiveBandGateway(target, () => host.storage),
  };
  const update = chooseUpdater(target, host);
  // What a data session needs of the local stores: live sync projects every pulled batch with `project`, and a
  // session starts with the bootstrap (a fresh master comes back from the last backup in the backups folder).
  const project: ProjectDocuments = projectChanges;
  const localData = {
    project,
    bootstrap: (registry: LocalDatabaseRegistry, onSnapshot?: (s: MasterSnapshot) => void) =>
      bootstrapFromMaster(registry, devices.backups, { includeConflicts: kind === "web", ...(onSnapshot ? { onSnapshot } : {}) }),
    backup: (registry: LocalDatabaseRegistry) => writeBackup(registry, devices.backups),
    // The conflict watcher belongs to the web runtime only; a shell register has none.
    watchConflicts:
      kind === "web"
        ? (registry: LocalDatabaseRegistry, snapshot: MasterSnapshot | null, onResolved?: (r: ConflictResolution[]) => void) =>
            watchConflicts({
              resolver: new ConflictResolver(() => registry.master, cloudDatabase),
              store: registry.master,
              snapshot,
              ...(onResolved ? { onResolved } : {}),
              onError: (e) => log.warn("[conflicts] çakışma çözülemedi", e),
            })
        : null,
  };

  const frame = composeFrameServices({
    printers: devices.printers,
    pendingOperations,
    networkStatus: () => devices.network.networkStatus(),
  });
  // Staff and printer settings live in the local data layer's stores.
  frame.gateways.use(legacy.data);
  // The rights gate keeps its read of the staff while the read model follows their changes.
  frame.authorization.follow(staffDirectoryWatch(legacy.activeReadModel));
  const identity = composeIdentity({
    kind,
    target,
    host,
    secure,
    platformBase,
    legacy,
    setRemoteSync: (t) => cloudSyncBridge.setRemoteSync(t),
    openExternal: (url) => bridge.openExternal(url),
    update,
    timers: frame.timers,
    // A wipe for another tenant forgets the hub this device knew as well.
    forgetKnownHub: async () => {
      for (const name of ["lan_hub_known_key", "lan_last_primary_node", "lan_satellite_pairing_key"] as const) await secure.remove(name);
    },
  });

  labels = telemetryLabels(identity.deviceEnrollment, () => void relay.refreshTarget()).get;

  const orders = composeOrderServices({
    legacy,
    deviceId,
    cashDrawer: frame.receiptPrinting,
    readTerminalEnabled: async () => (await frame.settingsDocuments.value("PaymentTerminal"))?.enabled === true,
    // The report service is built below; a table is added only later.
    ensureReport: (type, id, description) => day.reports.ensureReport(type, id, description),
  });

  const day = composeBusinessDayServices({
    kind,
    legacy,
    deviceId,
    pendingOperations,
    backups: devices.backups,
    platformBase,
    credentials: (() => {
      const port = identity.deviceEnrollment.credentialsPort();
      return { current: () => port.current(), rejected: async (token: string, problem: string) => void (await port.rejected(token, problem)) };
    })(),
    onEnrolmentActive: (fn) => {
      identity.deviceEnrollment.onStateChange((s) => s.kind === "active" && fn());
      void identity.deviceEnrollment.storedState().then((s) => s.kind === "active" && fn(), () => undefined);
    },
    isSatellite: async () => (await identity.deviceRole.load())?.role === "secondary",
    // Built below; asked for only once sales are counted.
    stock: () => settings.stockConsumption,
  });

  const settings = composeSettingsServices({
    legacy,
    settingsDocuments: frame.settingsDocuments,
    timers: frame.timers,
    ensureReport: (type, id, description) => day.reports.ensureReport(type, id, description),
  });

  const diagnostics = composeDiagnostics({
    store: operations, deviceId, runtime: kind, timers: frame.timers, secure, platformBase, backups: kind === "shell" ? backups : null,
    gateway: (direct) => relay.diagnosticsGateway(direct), hasRelay: () => relay.satelliteRelay() !== null,
    legacy, deviceRole: identity.deviceRole,
  });
  type PageFetch = { fetch?: (url: string, init: object) => Promise<{ ok: boolean; status: number; json(): Promise<unknown>; text(): Promise<string> }> };
  const pageFetch = (url: string, init: object) => {
    const g = host.globals as PageFetch;
    return g.fetch ? g.fetch(url, init) : Promise.reject(new Error("fetch yok"));
  };
  const terminal = composeTerminalServices({
    target,
    fetch: kind === "web" ? pageFetch : null,
    settingsDocuments: frame.settingsDocuments,
    secure,
    pendingOperations,
    legacy,
    checkout: orders.checkout,
    timers: frame.timers,
  });

  // Waiter calls are acknowledged through the staff-notification service of the guarded map.
  let staffNotifications: () => { acknowledgeWaiterCall(id: string): Promise<unknown> } | undefined = () => undefined;
  const band = composeBandServices({
    kind,
    target,
    storage: () => host.storage,
    fetch: pageFetch,
    acknowledgeWaiterCall: () => {
      const n = staffNotifications();
      return n ? (id) => n.acknowledgeWaiterCall(id) : null;
    },
  });
  const flows = composeOrderFlowServices({ legacy, deviceId, orderEntry: orders.orderEntry, checkout: orders.checkout, pending: pendingOperations, printing: frame.receiptPrinting, settings: frame.printerSettings, after: (fn, ms) => frame.timers.after(fn, ms) });
  const onboarding = composeOnboarding({ kind, target, bridge, host, secure, deviceId, identity, legacy, pendingOperations, authorization: frame.authorization, timers: frame.timers, settleCharges: () => terminal.terminalReconciliation.reconcilePendingCharges() });

  const services = {
    bridge,
    update,
    startErrorTelemetry: () => startErrorTelemetry(telemetry, host.events),
    operations: diagnostics.operations,
    outbox: diagnostics.outbox,
    kitchenPairing: composeKitchenPairing(platformBase, () => identity.deviceEnrollment.credentialsPort()),
    diagnosticsReport: diagnostics.diagnosticsReport,
    legacy,
    pendingOperations,
    readModel: legacy.activeReadModel,
    deviceId,
    runtime: kind,
    staffSession: frame.staffSession,
    userAccounts: frame.userAccounts,
    userGroups: frame.userGroups,
    staffProvisioning: frame.staffProvisioning,
    authorization: frame.authorization,
    settingsDocuments: frame.settingsDocuments,
    receiptPrinting: frame.receiptPrinting,
    printerAdmin: frame.printerAdmin,
    lockMonitor: frame.lockMonitor,
    deviceEnrollment: identity.deviceEnrollment,
    deviceRole: identity.deviceRole,
    satelliteRegistration: identity.satelliteRegistration,
    tenantIsolation: identity.tenantIsolation,
    internetReachability: identity.internetReachability,
    satelliteHeartbeat: identity.satelliteHeartbeat,
    cloudSync: identity.cloudSync,
    accountHandoff: identity.accountHandoff,
    updateUi: identity.updateUi,
    orderEntry: orders.orderEntry,
    lineAction: orders.lineAction,
    tableTransfer: orders.tableTransfer,
    checkReopen: orders.checkReopen,
    checkout: orders.checkout,
    paymentReversal: orders.paymentReversal,
    floors: orders.floors,
    tablesCrud: orders.tablesCrud,
    ensureSystemTables: orders.ensureSystemTables,
    ...settings,
    ...day,
    kitchenDispatch: flows.kitchenDispatch,
    marketplaceOrders: flows.marketplaceOrders,
    marketplaceFlow: flows.marketplaceFlow,
    marketplaceAvailability: flows.marketplaceAvailability,
    menuOrders: flows.menuOrders,
    staffNotifications: flows.staffNotifications,
    terminalSettings: terminal.terminalSettings,
    terminalCharge: terminal.terminalCharge,
    terminalReconciliation: terminal.terminalReconciliation,
    bandBridge: band.bandBridge,
    terminal: onboarding.terminal,
    resetGuard: onboarding.resetGuard,
    relayElection: onboarding.relayElection,
    callerId: onboarding.callerId,
  };

  // The day close asks the terminal's reconciliation for the day's card charges of unknown outcome.
  day.setTerminalReconciliation(terminal.terminalReconciliation);
  // A locked satellite refuses the guarded operations of every member.
  const guarded = withActionGuard(services, frame.lockMonitor);
  staffNotifications = () => guarded.staffNotifications;
  return {
    services: guarded,
    devices,
    localData,
    secure,
    cloudSyncBridge,
    telemetryRelay: relay,
    outboxDb,
    gateways: frame.gateways,
    timers: frame.timers,
    diagnostics,
    localFlags: host.storage,
    terminalPasswordSharing: terminal.terminalPasswordSharing,
    setBandSessionRole: band.setSessionRole,
    onboarding,
    reload: () => host.reload(),
  };
}
export type Composition = ReturnType<typeof composeServices>;
export type Services = Composition["services"];
