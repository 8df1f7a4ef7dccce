// The device's identity, its cloud link, the account hand-off and the update prompt, built once over the secure
// storage, the platform client and the native bridge.
import { UpdateUi } from "../controllers/update";
import { createPrimaryCloudBridge, type BridgeTarget } from "../infrastructure/bridge/bridge";
import type { Updater } from "../infrastructure/devices/updaters";
import { userText } from "../infrastructure/errors";
import type { HostEnvironment } from "../infrastructure/host";
import { log } from "../infrastructure/log/log";
import { PlatformClient } from "../infrastructure/platform-client";
import { PERSISTENT_COLLECTIONS, type PouchDatabase } from "../infrastructure/pouchdb";
import { hexBytes, platformRuntime, secureRandomBytes } from "../infrastructure/runtime";
import { SECRET_NAMES, type SecretName, type SecureCredentials } from "../infrastructure/secure-storage";
import { AccountHandoff, SECURE_KEY, SESSION_KEY, type PendingStore } from "../services/account-handoff";
import { CloudSync } from "../services/cloud-sync";
import type { createLocalDataLayer } from "../services/data-session";
import {
  DeviceEnrollment,
  DeviceRole,
  InternetReachability,
  SatelliteHeartbeat,
  SatelliteRegistration,
  TenantIsolation,
  type SecretStore,
} from "../services/device-identity";
import type { Timers } from "../shared/timers";
import { ACCOUNT_PORTAL, APP_VERSION, DEEP_LINK_SCHEME } from "./version";

const identityLog = { info: (t: string, d?: unknown) => log.info(t, d), warn: (t: string, d?: unknown) => log.warn(t, d) };

/** The secure storage as the identity services use it: a write or removal that did not happen throws. */
export function secretStore(secure: SecureCredentials): SecretStore {
  const known = (name: string): SecretName => {
    if (!(SECRET_NAMES as readonly string[]).includes(name)) throw new Error(`Bilinmeyen güvenli depo kaydı: ${name}`);
    return name as SecretName;
  };
  return {
    read: async (name) => secure.read(known(name)),
    async write(name, text) {
      if (!(await secure.write(known(name), text))) throw new Error(`Güvenli depoya yazılamadı: ${name}`);
    },
    async remove(name) {
      if (!(await secure.remove(known(name)))) throw new Error(`Güvenli depodan silinemedi: ${name}`);
    },
  };
}

/** Whether any local database holds a document: one `info()` each, never a read of the documents. */
export async function anyLocalDocuments(stores: readonly PouchDatabase[]): Promise<boolean> {
  for (const db of stores) if ((await db.info()).doc_count > 0) return true;
  return false;
}

export interface IdentityDeps {
  kind: "shell" | "web";
  target: BridgeTarget;
  host: HostEnvironment;
  secure: SecureCredentials;
  platformBase: string;
  legacy: ReturnType<typeof createLocalDataLayer>;
  setRemoteSync(target: unknown): Promise<void>;
  openExternal(url: string): Promise<void>;
  update: Updater;
  timers: Timers;
  /** Clears what the device knew of its primary's hub. */
  forgetKnownHub: () => Promise<void>;
}

function pendingStore(d: IdentityDeps, store: SecretStore): PendingStore {
  if (d.kind === "shell") {
    return { read: () => store.read(SECURE_KEY), write: (t) => store.write(SECURE_KEY, t), remove: () => store.remove(SECURE_KEY) };
  }
  const session = d.host.page?.session ?? null;
  const need = () => {
    if (session === null) throw new Error("Oturum deposu yok.");
    return session;
  };
  return {
    read: async () => session?.getItem(SESSION_KEY) ?? null,
    write: async (t) => need().setItem(SESSION_KEY, t),
    remove: async () => session?.removeItem(SESSION_KEY),
  };
}

export function composeIdentity(d: IdentityDeps) {
  const store = secretStore(d.secure);
  const platform = new PlatformClient(d.platformBase, APP_VERSION);
  const deviceEnrollment = new DeviceEnrollment({ store, platform, timers: d.timers, log: identityLog, appVersion: APP_VERSION });
  const deviceRole = new DeviceRole(store);
  const satelliteRegistration = new SatelliteRegistration(store, platform);
  const registryStores = (): PouchDatabase[] => [
    ...d.legacy.localStores(),
    ...PERSISTENT_COLLECTIONS.map((c) => d.legacy.registry.storeFor(c)),
  ];
  const tenantIsolation = new TenantIsolation({
    store,
    role: deviceRole,
    log: identityLog,
    onWiped: d.forgetKnownHub,
    localData: { hasDocuments: () => anyLocalDocuments(registryStores()), wipe: () => d.legacy.destroyAll() },
  });
  const internetReachability = new InternetReachability(() => platform.ping(), d.timers, identityLog);
  const satelliteHeartbeat = new SatelliteHeartbeat({ reachability: internetReachability, registration: satelliteRegistration, platform, timers: d.timers, log: identityLog });
  const cloudSync = new CloudSync({
    credentials: deviceEnrollment.credentialsPort(),
    platform,
    setRemoteSync: (t) => d.setRemoteSync(t),
    native: d.kind === "shell" ? createPrimaryCloudBridge(d.target) : null,
    store,
    telemetry: async () => {
      const s = d.legacy.status();
      return s.attached ? { pendingChanges: s.pendingChanges, deniedCount: s.docsDenied, lastPushAt: s.lastPushAt } : null;
    },
    timers: d.timers,
    log: identityLog,
    platformBase: d.platformBase,
    appVersion: APP_VERSION,
  });
  const page = d.host.page;
  const accountHandoff = new AccountHandoff({
    runtime: d.kind === "shell" ? "desktop" : "web",
    pending: pendingStore(d, store),
    randomBytes: secureRandomBytes,
    sha256: async (text) => hexBytes(platformRuntime().digest.sha256Hex(text)),
    nowMs: () => d.timers.nowMs(),
    open: async (url) => (d.kind === "shell" ? d.openExternal(url) : page?.navigate(url)),
    portalBase: ACCOUNT_PORTAL,
    redirect: d.kind === "shell" ? `${DEEP_LINK_SCHEME}:/handoff` : `${page?.origin ?? ""}/`,
    deviceName: (satellite) => (satellite ? "Uydu" : "Kasa"),
    ...(page ? { page: { href: () => page.href(), replace: (u: string) => page.replace(u) } } : {}),
  });
  const updateUi = new UpdateUi({ source: d.update, warn: (t, e) => log.warn(t, e), describe: (e) => userText(e) });
  return { platform, deviceEnrollment, deviceRole, satelliteRegistration, tenantIsolation, internetReachability, satelliteHeartbeat, cloudSync, accountHandoff, updateUi };
}
