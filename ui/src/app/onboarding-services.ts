// The register's start and its role: the terminal service over the native bridge and the LAN hub client, the
// reset guard, the relay election and the caller-ID link, built once; the setup controller and the application
// actions are built over them once the shell exists.
import { OnboardingUi, unsentReportRows as unsentRows, type OnboardingDeps } from "../controllers/onboarding";
import type { ShellState } from "../controllers/shell";
import type { StoredDevice } from "../domain/device/records";
import { createCallerIdBridge, type BridgeTarget, type NativeBridge } from "../infrastructure/bridge/bridge";
import type { PrimaryServiceInfo } from "../infrastructure/bridge";
import { userText } from "../infrastructure/errors";
import type { HostEnvironment } from "../infrastructure/host";
import { hubRevsDiff, LanHubClient, webUpstream } from "../infrastructure/lan-hub";
import { log } from "../infrastructure/log/log";
import { openHubRemote } from "../infrastructure/pouchdb";
import { EnrollKindMismatchError, type PlatformClient } from "../infrastructure/platform-client";
import type { SecureCredentials } from "../infrastructure/secure-storage";
import { seedHubDayEvents } from "../data/day-plan";
import type { PendingOperationStore } from "../data/outbox";
import { CallResolver, linkStatus, type CallEvent, type CallerCustomer, type CallerIdLinkStatus, type ResolvedCall } from "../services/app-actions";
import { linkStateText, isLinkState } from "../services/cloud-sync";
import type { createLocalDataLayer } from "../services/data-session";
import { TenantSwitchRefusedError, TOKEN_KEY } from "../services/device-identity";
import { RelayElection, ResetGuard, type GuardStore, type StoredDoc, type UnsentReport } from "../services/relay-election";
import type { Authorization } from "../services/staff";
import {
  compareHubKeys,
  discoverPrimary,
  findSuperiorPrimary,
  KnownHub,
  ownHubKey,
  pairWithPrimary,
  PrimaryStarts,
  startPrimary,
  startRequiresTakeover,
  takeoverGeneration,
  type DiscoveryPorts,
  type HubConnection,
  type PairingPorts,
  type PrimaryPorts,
  type PrimarySession,
} from "../services/terminal";
import type { Timers } from "../shared/timers";
import type { composeIdentity } from "./identity-services";
import { secretStore } from "./identity-services";
import { ACCOUNT_PORTAL, APP_VERSION } from "./version";

const PAIRING_KEY = "lan_satellite_pairing_key";
const LAST_NODE = "lan_last_primary_node";

export interface OnboardingServiceDeps {
  kind: "shell" | "web";
  target: BridgeTarget;
  bridge: NativeBridge;
  host: HostEnvironment;
  secure: SecureCredentials;
  deviceId: string;
  identity: ReturnType<typeof composeIdentity>;
  legacy: ReturnType<typeof createLocalDataLayer>;
  pendingOperations: PendingOperationStore;
  authorization: Authorization;
  timers: Timers;
  /** Settles the card charges of unknown outcome before a reset counts what is still pending. */
  settleCharges: () => Promise<unknown>;
}

const allowedOrMessage = (d: { kind: string; message?: string }): string | null => (d.kind === "allowed" ? null : (d.message ?? "Yetki yok."));

/** One local store as the reset guard reads it: its documents of a collection, without deletions. */
function guardStoreOf(db: { allDocs(o: { include_docs: true }): Promise<{ rows: { doc?: unknown }[] }> }): GuardStore {
  let docs: Promise<StoredDoc[]> | null = null;
  const all = () => (docs ??= db.allDocs({ include_docs: true }).then((r) => r.rows.map((row) => row.doc as StoredDoc).filter((d) => d && !d._id.startsWith("_design/"))));
  return {
    collection: async (name) => (await all()).filter((d) => d.db_name === name),
    tableName: async (id) => {
      const t = (await all()).find((d) => d._id === id && d.db_name === "tables");
      return typeof t?.name === "string" ? t.name : null;
    },
  };
}

export function composeOnboarding(d: OnboardingServiceDeps) {
  const store = secretStore(d.secure);
  const warn = (t: string, e?: unknown) => log.warn(t, e);
  const knownHub = new KnownHub({ store, warn });
  const bridge = d.bridge;
  const platform: PlatformClient = d.identity.platform;
  const open = (baseUrl: string, pairingKey: string | null): HubConnection => {
    const client = new LanHubClient({ baseUrl, pairingKey });
    return {
      handshake: () => client.handshake(),
      pairTerminal: (input) => client.pairTerminal(input),
      noticeHandover: async (newer) => void (await client.notifyHandover({ generation: newer.generation, deviceId: newer.deviceId })),
    };
  };
  const deviceToken = () => store.read(TOKEN_KEY);
  const deviceName = { value: "" };

  const discovery: DiscoveryPorts = {
    terminalId: d.deviceId,
    candidates: (timeoutMs) => bridge.discoverPrimaryCandidates(timeoutMs === undefined ? undefined : { timeoutMs }),
    discoverOne: () => bridge.discoverPrimary(),
    open,
    cachePairingKey: (key) => store.write(PAIRING_KEY, key),
    lastNode: async () => {
      const raw = await store.read(LAST_NODE);
      try {
        const n = raw ? (JSON.parse(raw) as PrimaryServiceInfo) : null;
        return n && typeof n.ip === "string" && typeof n.port === "number" ? n : null;
      } catch {
        return null;
      }
    },
    within: (ms, work) =>
      new Promise((resolve, reject) => {
        const cancel = d.timers.after(() => resolve(null), ms);
        work.then(
          (v) => (cancel(), resolve(v)),
          (e: unknown) => (cancel(), reject(e instanceof Error ? e : new Error(String(e)))),
        );
      }),
    warn,
  };
  const pairing = (): PairingPorts => ({
    terminalId: d.deviceId,
    deviceName: deviceName.value,
    appVersion: APP_VERSION,
    open,
    knownHub,
    storedPairingKey: async () => (await store.read(PAIRING_KEY)) || null,
    storePairingKey: (key) => store.write(PAIRING_KEY, key),
    storeLastNode: (node) => store.write(LAST_NODE, JSON.stringify(node)),
    satelliteToken: () => d.identity.satelliteRegistration.token(),
    platformToken: deviceToken,
    platformRecord: async () => {
      const token = (await deviceToken()) ?? (await d.identity.satelliteRegistration.token());
      if (!token) return null;
      const r = await platform.hubAuthority(token);
      return r.kind === "ok" ? r.value : null;
    },
    warn,
  });
  const primaryPorts: PrimaryPorts = {
    terminalId: d.deviceId,
    starts: new PrimaryStarts(),
    knownHub,
    terminalSecret: () => bridge.getTerminalSecret(),
    startService: (o) => bridge.startPrimary(o),
    stopServices: (o) => bridge.stopServices(o),
    open,
    startCloudSync: async () => d.identity.cloudSync.start(),
    seedHub: async (baseUrl, key) => {
      // The takeover goes on without it: the hub then reads the day from the cloud's history, only later.
      const n = await seedHubDayEvents(d.legacy.registry, openHubRemote(baseUrl, key)).catch((e: unknown) => (warn("İş günü kayıtları yeni ana kasaya verilemedi", e), 0));
      log.info(`[takeover] yeni ana kasaya ${n} iş günü kaydı verildi`);
    },
    primaryStarted: () => undefined,
  };

  const resetGuard = new ResetGuard({
    stores: async () => [guardStoreOf(d.legacy.registry.master)],
    openRemote: async ({ baseUrl, pairingKey }) => ({
      revsDiff: (diff) => hubRevsDiff(baseUrl, pairingKey, diff),
      close: async () => undefined,
    }),
    settleCharges: async () => void (await d.settleCharges()),
    countPendingCharges: async () => (await d.pendingOperations.listPending("terminal-charge")).length,
    authorize: async (pin) => allowedOrMessage(await d.authorization.authorizeWithPin([{ kind: "access", value: "settings" }], String(pin))),
  });

  const relayElection = new RelayElection({
    bridge: {
      advertiseSatellitePresence: (id) => bridge.advertiseSatellitePresence(id),
      discoverSatellitePeers: (s) => bridge.discoverSatellitePeers(s),
      startPrimary: (o) => bridge.startPrimary(o as never),
      stopServices: () => bridge.stopServices(),
      stopSatellitePresence: () => bridge.stopSatellitePresence(),
    },
    terminalId: d.deviceId,
  });

  const callerBridge = createCallerIdBridge(d.target);
  const customers = (): readonly CallerCustomer[] => (d.legacy.readModelLayer?.cache("customers")?.get() ?? []) as readonly CallerCustomer[];
  const resolver = new CallResolver(customers);
  const callerId = {
    async status(): Promise<CallerIdLinkStatus> {
      try {
        return linkStatus((await callerBridge.status()) as { supported: boolean; active: boolean; reason?: string | null });
      } catch (e) {
        return { state: "error", text: userText(e) };
      }
    },
    /** Only inside the desktop shell: a browser has no caller-ID line. */
    async start(): Promise<CallerIdLinkStatus> {
      if (d.kind !== "shell") return { state: "unsupported", reason: "Tarayıcıda arayan numara yok." };
      try {
        return linkStatus((await callerBridge.start()) as { supported: boolean; active: boolean; reason?: string | null });
      } catch (e) {
        return { state: "error", text: userText(e) };
      }
    },
    subscribe(listener: (call: ResolvedCall) => void): () => void {
      return callerBridge.subscribe((payload) => {
        const event = payload as CallEvent | null;
        if (!event || typeof event.phoneNumber !== "string") return;
        const call = resolver.resolve(event);
        if (call) listener(call);
      });
    },
  };

  const terminal = {
    knownHub,
    findSuperiorPrimary: async (excluded: PrimaryServiceInfo | null, o: { timeoutMs?: number; ownGeneration?: number; tenantId?: string }) =>
      findSuperiorPrimary(discovery, excluded, {
        ...(o.timeoutMs !== undefined ? { timeoutMs: o.timeoutMs } : {}),
        ownKey: ownHubKey({ terminalId: d.deviceId, known: await knownHub.read().catch(() => null), ...(o.ownGeneration !== undefined ? { generation: o.ownGeneration } : {}) }),
        ...(o.tenantId ? { tenantId: o.tenantId } : {}),
      }),
    discoverPrimary: () => discoverPrimary(discovery),
    pair: (node: PrimaryServiceInfo, o: { expectedTenant?: string; deferHubUntilReset: boolean }) => pairWithPrimary(pairing(), node, o),
    startPrimary: (o: Parameters<typeof startPrimary>[1]) => startPrimary(primaryPorts, o),
    stop: async () => {
      await bridge.stopServices().catch((e: unknown) => warn("Servisler durdurulamadı", e));
    },
    /** Forgets the primary this register knew: its hub key, its address and its pairing key. */
    async forgetKnown(): Promise<void> {
      await knownHub.clear();
      for (const name of [LAST_NODE, PAIRING_KEY]) await store.remove(name);
    },
  };

  /** The setup controller over the shell it drives. */
  function onboardingUi(shell: ShellState, ports: { printReport(title: string, rows: { label: string; value: string }[]): Promise<string>; money(kurus: number): string }): OnboardingUi {
    const host = d.host;
    const session = host.page?.session ?? memorySession();
    const ev = host.events as unknown as { addEventListener?(t: string, fn: () => void): void; removeEventListener?(t: string, fn: () => void): void };
    const enrollment = d.identity.deviceEnrollment;
    const deps: OnboardingDeps = {
      runtime: d.kind === "shell" ? "desktop" : "web",
      timers: d.timers,
      session,
      reload: () => host.reload(),
      showView: (v) => shell.setViewState(v),
      banner: (t) => shell.notifyError(t),
      notice: (t) => shell.notify(t),
      establishSession: (s) => shell.establishSession(s),
      webUpstream,
      dropSession: () => shell.session.set(null),
      getPlatform: () => bridge.getPlatform(),
      enrollment: {
        storedState: () => enrollment.storedState(),
        refresh: () => enrollment.refresh(),
        enroll: (input) => enrollment.enroll(input),
        markNotMain: () => enrollment.markNotMain(),
        forget: () => enrollment.forget(),
        token: deviceToken,
      },
      role: d.identity.deviceRole,
      satellite: d.identity.satelliteRegistration,
      tenant: d.identity.tenantIsolation,
      isTenantSwitchRefused: (e) => e instanceof TenantSwitchRefusedError,
      isKindMismatch: (e) => e instanceof EnrollKindMismatchError,
      handoff: d.identity.accountHandoff,
      takePendingHandoff: () => bridge.takePendingAccountHandoff(),
      onHandoffReturn: (fn) =>
        bridge.onAccountHandoffReturn((payload) => {
          const url = typeof payload === "string" ? payload : (payload as { url?: unknown } | null)?.url;
          if (typeof url === "string") fn(url);
        }),
      openExternal: (url) => bridge.openExternal(url),
      signupUrl: `${ACCOUNT_PORTAL}/kayit`,
      terminal: {
        terminalId: d.deviceId,
        knownHub: () => knownHub.read(),
        findSuperiorPrimary: terminal.findSuperiorPrimary,
        discoverPrimary: terminal.discoverPrimary,
        pair: (node, o) => {
          const dev = ui.platformDevice.get();
          deviceName.value = dev?.name ?? "";
          return terminal.pair(node, o);
        },
        startPrimary: terminal.startPrimary,
        startRequiresTakeover: async (device: StoredDevice) => startRequiresTakeover({ terminalId: d.deviceId, known: await knownHub.read(), device }),
        superseded: async (s: PrimarySession) => {
          const hs = await (s.upstream as HubConnection).handshake();
          return hs.ok && hs.supersededBy !== undefined && (hs.hub === undefined || compareHubKeys(hs.supersededBy, hs.hub) > 0);
        },
        syncPrimaryHub: (o) => bridge.updateLanHub({ generation: o.generation, deviceId: d.deviceId, platformDeviceId: o.platformDeviceId }),
        completeLocalReset: async (hub, o) => void (await knownHub.remember(hub, { force: o.force })),
        stop: terminal.stop,
        takeover: {
          tokens: async () => [await deviceToken(), await d.identity.satelliteRegistration.token()],
          authorizeTakeover: async (pin) => allowedOrMessage(await d.authorization.authorizeTakeover(pin)),
          hubGeneration: async (token) => {
            const r = await platform.hubAuthority(token);
            if (r.kind === "ok") return { kind: "ok", generation: r.value.hubGeneration ?? null };
            return r.kind === "unauthorized" || r.kind === "forbidden" ? { kind: "unauthorized" } : { kind: "unavailable" };
          },
          knownHub,
          announce: async (token, o) => {
            const r = await enrollment.announceTakeover(token, o);
            if (r.kind === "ok") return { kind: "ok", device: r.value };
            if (r.kind === "offline") return { kind: "offline" };
            if (r.kind === "conflict") return { kind: "conflict", problem: r.problem };
            if (r.kind === "unauthorized" || r.kind === "forbidden") return { kind: "rejected" };
            return { kind: "error" };
          },
          becomeMain: async (device) =>
            terminal.startPrimary({
              exposeLan: true,
              tenantId: device.locationId,
              organizationId: device.organizationId,
              cloudSync: true,
              generation: device.hubGeneration ?? takeoverGeneration(await knownHub.read().catch(() => null)),
              platformDeviceId: device.id,
              forceRememberHub: true,
            }),
          warn,
        },
      },
      cloud: {
        onStateChange: (fn) => d.identity.cloudSync.onStateChange((s) => fn(s)),
        stateText: (s) => (isLinkState(s) ? linkStateText(s) : null),
        start: () => d.identity.cloudSync.start(),
        stop: () => d.identity.cloudSync.stop(),
        waitForTarget: (ms) => d.identity.cloudSync.waitForTarget(ms),
        checkNow: () => d.identity.cloudSync.checkNow(),
      },
      data: {
        setTenantId: (id) => d.legacy.setTenantId(id),
        setOrganizationId: (id) => d.legacy.setOrganizationId(id),
        destroyAll: () => d.legacy.destroyAll(),
      },
      resetAppData: (o) => bridge.resetAppData(o),
      resetGuard,
      printUnsentReport: (report: UnsentReport) => ports.printReport("YENI KASAYA ULASMAMIS KAYITLAR", unsentRows(report, ports.money)),
      reachability: d.identity.internetReachability,
      heartbeat: d.identity.satelliteHeartbeat,
      onOnline: (fn) => {
        ev.addEventListener?.("online", fn);
        return () => ev.removeEventListener?.("online", fn);
      },
      describe: (e) => userText(e),
      log: { warn, info: (t, e) => log.info(t, e) },
    };
    const ui = new OnboardingUi(deps);
    return ui;
  }

  // A satellite asking the primary to be registered: the platform's list reaches the hub with the next heartbeat.
  // A failure to listen leaves the satellite's registration to the next regular heartbeat; start-up goes on.
  try {
    bridge.onLanRegistrationRequested(() => void d.identity.cloudSync.refreshNow().catch((e: unknown) => warn("Uydu kaydı için kalp atışı gönderilemedi", e)));
  } catch (e) {
    warn("Uydu kayıt tazeleme olayı dinlenemiyor", e);
  }

  return { knownHub, terminal, resetGuard, relayElection, callerId, onboardingUi };
}


function memorySession() {
  const m = new Map<string, string>();
  return { getItem: (k: string) => m.get(k) ?? null, setItem: (k: string, v: string) => void m.set(k, v), removeItem: (k: string) => void m.delete(k) };
}
