// The bridge's operations as one table: the command each runs, the exact argument keys it sends, and what it
// answers in a plain browser. The native and browser bridges are both built from it.
import { WEB_ONLY_TEXT } from "./guarded-invoke";
import type { CallerIdStatus, CandidateTimeout, HubKey, PrimaryServiceInfo, StartPrimaryOptions } from "./types";

export type Args = Record<string, unknown>;

/** What the browser fallbacks reach instead of the native side. */
export interface WebEnvironment {
  openWindow(url: string, target: string, features: string): void;
}

/** The cloud-sync bridge's browser side: the local data layer's own sync target. */
export interface CloudSyncEnvironment extends WebEnvironment {
  setCloudSyncTarget(target: unknown): void;
}

export interface OperationRow<A extends unknown[], R, E extends WebEnvironment = WebEnvironment> {
  command: string;
  args: (...input: A) => Args;
  web: (env: E, ...input: A) => R | Promise<R>;
}

// The argument mapping alone decides an operation's parameters; a fallback that ignores them takes none.
function row<A extends unknown[], R, E extends WebEnvironment = WebEnvironment>(r: {
  command: string;
  args: (...input: A) => Args;
  web: (env: E, ...input: NoInfer<A>) => R | Promise<R>;
}): OperationRow<A, R, E> {
  return r;
}

const none = (): Args => ({});
const webOnly = (): never => {
  throw new Error(WEB_ONLY_TEXT);
};
const nothing = (): void => undefined;
const timeoutSecs = (timeoutSecs?: number): Args => (timeoutSecs === undefined ? {} : { timeoutSecs });

function candidateArgs(t?: CandidateTimeout): Args {
  if (typeof t === "number") return { timeoutSecs: t };
  if (t === undefined || t === null) return {};
  const out: Args = {};
  if (t.timeoutSeconds !== undefined) out.timeoutSecs = t.timeoutSeconds;
  if (t.timeoutMs !== undefined) out.timeoutMs = t.timeoutMs;
  return out;
}

export const BRIDGE_OPERATIONS = {
  startPrimary: row({
    command: "start_primary_service",
    args: (options: StartPrimaryOptions) => ({ options }),
    web: (): PrimaryServiceInfo => webOnly(),
  }),
  updateLanHub: row({
    command: "update_lan_hub",
    args: (hub: HubKey) => ({
      generation: hub.generation,
      deviceId: hub.deviceId,
      platformDeviceId: hub.platformDeviceId ?? null,
    }),
    web: nothing,
  }),
  discoverPrimary: row({ command: "discover_primary_service", args: none, web: (): PrimaryServiceInfo => webOnly() }),
  discoverPrimaryCandidates: row({
    command: "discover_primary_candidates",
    args: (t?: CandidateTimeout) => candidateArgs(t),
    web: (): PrimaryServiceInfo[] => webOnly(),
  }),
  discoverActiveSyncTarget: row({
    command: "discover_active_sync_target",
    args: timeoutSecs,
    web: (): PrimaryServiceInfo => webOnly(),
  }),
  advertiseSatellitePresence: row({
    command: "advertise_satellite_presence",
    args: (terminalId: string) => ({ terminalId }),
    web: nothing,
  }),
  stopSatellitePresence: row({ command: "stop_satellite_presence", args: none, web: nothing }),
  discoverSatellitePeers: row({ command: "discover_satellite_peers", args: timeoutSecs, web: (): string[] => [] }),
  getPlatform: row({ command: "get_platform", args: none, web: (): string => "web" }),
  lanFirewallStatus: row({ command: "lan_firewall_status", args: none, web: (): string => "ok" }),
  allowLanFirewall: row({ command: "allow_lan_firewall", args: none, web: (): string => webOnly() }),
  getTerminalSecret: row({ command: "get_terminal_secret", args: none, web: (): string => "" }),
  getSecureStorageKey: row({ command: "get_secure_storage_key", args: none, web: (): string | null => null }),
  /** With a start's id, stops only the hub that start made (never a newer start's); without, always stops. */
  stopServices: row({
    command: "stop_services",
    args: (o?: { startId?: number }) => (o?.startId !== undefined ? { startId: o.startId } : {}),
    web: nothing,
  }),
  resetAppData: row({
    command: "reset_app_data",
    args: (o?: { quarantine?: unknown }) => ({ quarantine: o?.quarantine === true }),
    web: nothing,
  }),
  takePendingAccountHandoff: row({
    command: "take_pending_account_handoff",
    args: none,
    web: (): string | null => null,
  }),
  openExternal: row({
    command: "open_external_url",
    args: (url: string) => ({ url }),
    web: (env, url: string): void => env.openWindow(url, "_blank", "noopener,noreferrer"),
  }),
};

export const CLOUD_SYNC_OPERATIONS = {
  setRemoteSync: row({
    command: "set_remote_sync",
    args: (target: unknown) => ({ target }),
    web: (env: CloudSyncEnvironment, target: unknown): void => env.setCloudSyncTarget(target),
  }),
};

export const TELEMETRY_RELAY_OPERATIONS = {
  setTelemetryRelay: row({
    command: "set_telemetry_relay",
    args: (target: unknown) => ({ target }),
    web: (): void => webOnly(),
  }),
};

export const PRIMARY_CLOUD_OPERATIONS = {
  configurePrimaryCloud: row({
    command: "configure_primary_cloud",
    args: (config: unknown) => ({ config }),
    web: (): void => webOnly(),
  }),
  triggerPrimaryCloudCheck: row({ command: "trigger_primary_cloud_check", args: none, web: (): void => webOnly() }),
  triggerPrimaryCloudHeartbeat: row({
    command: "trigger_primary_cloud_heartbeat",
    args: none,
    web: (): void => webOnly(),
  }),
};

const callerIdUnsupported = (): CallerIdStatus => ({ supported: false, active: false, reason: WEB_ONLY_TEXT });
export const CALLER_ID_OPERATIONS = {
  status: row({ command: "caller_id_status", args: none, web: callerIdUnsupported }),
  start: row({ command: "caller_id_start", args: none, web: callerIdUnsupported }),
};

/** Events the bridges subscribe to; the browser never calls back. */
export const BRIDGE_EVENTS = {
  onLanRegistrationRequested: { event: "lan-registration-requested", withPayload: false },
  onAccountHandoffReturn: { event: "account-handoff-return", withPayload: true },
} as const;
