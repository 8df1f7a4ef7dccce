// The native bridge and its browser twin, both read from the operation table: the runtime kind picks which.
import { guardedInvoke, listenEvent, type GuardedInvoke } from "./guarded-invoke";
import {
  BRIDGE_EVENTS,
  BRIDGE_OPERATIONS,
  CALLER_ID_OPERATIONS,
  CLOUD_SYNC_OPERATIONS,
  PRIMARY_CLOUD_OPERATIONS,
  TELEMETRY_RELAY_OPERATIONS,
  type CloudSyncEnvironment,
  type OperationRow,
  type WebEnvironment,
} from "./operations";
import type { RuntimeKind, ShellIpc } from "./shell-ipc";

type Operations<T> = {
  [K in keyof T]: T[K] extends OperationRow<infer A, infer R, never> ? (...input: A) => Promise<R> : never;
};

/** The side a bridge reaches: the shell through the guarded invoke, or the browser fallbacks. */
export type BridgeTarget<E extends WebEnvironment = WebEnvironment> =
  | { kind: "shell"; ipc: ShellIpc | null; invoke: GuardedInvoke }
  | { kind: "web"; env: E };

export function bridgeTarget(kind: RuntimeKind, ipc: ShellIpc | null, env: WebEnvironment): BridgeTarget {
  return kind === "shell" ? { kind, ipc, invoke: guardedInvoke(ipc) } : { kind, env };
}

export function operationsOf<E extends WebEnvironment, T extends Record<string, OperationRow<never[], unknown, E>>>(
  table: T,
  target: BridgeTarget<E>,
): Operations<T> {
  const out: Record<string, (...input: unknown[]) => Promise<unknown>> = {};
  for (const [name, r] of Object.entries(table) as [string, OperationRow<unknown[], unknown, E>][]) {
    out[name] =
      target.kind === "shell"
        ? (...input) => target.invoke(name, r.command, r.args(...input))
        : async (...input) => r.web(target.env, ...input);
  }
  return out as Operations<T>;
}

export type Unsubscribe = () => void;

function subscriber(target: BridgeTarget, event: string, withPayload: boolean) {
  return (fn: (payload?: unknown) => void): Unsubscribe => {
    if (target.kind === "web" || target.ipc === null) return () => undefined;
    return listenEvent(target.ipc, event, (payload) => (withPayload ? fn(payload) : fn()));
  };
}

export interface FullscreenDocument {
  fullscreenElement: unknown;
  exitFullscreen(): Promise<void>;
  documentElement: { requestFullscreen(): Promise<void> };
}

export function createBridge(target: BridgeTarget, doc: FullscreenDocument | null) {
  const { onLanRegistrationRequested, onAccountHandoffReturn } = BRIDGE_EVENTS;
  return {
    ...operationsOf(BRIDGE_OPERATIONS, target),
    onLanRegistrationRequested: subscriber(target, onLanRegistrationRequested.event, false) as (
      fn: () => void,
    ) => Unsubscribe,
    onAccountHandoffReturn: subscriber(target, onAccountHandoffReturn.event, true) as (
      fn: (payload: unknown) => void,
    ) => Unsubscribe,
    toggleFullscreen: (): Promise<boolean> => toggleFullscreen(target, doc),
  };
}
export type NativeBridge = ReturnType<typeof createBridge>;

async function toggleFullscreen(target: BridgeTarget, doc: FullscreenDocument | null): Promise<boolean> {
  if (target.kind === "shell") {
    if (target.ipc === null) throw new Error("toggleFullscreen: masaüstü çalışma ortamı yok");
    const on = (await target.ipc.call("window", "is_fullscreen", {})) === true;
    await target.ipc.call("window", "set_fullscreen", { fullscreen: !on });
    return !on;
  }
  if (doc === null) return false;
  if (doc.fullscreenElement) {
    await doc.exitFullscreen();
    return false;
  }
  await doc.documentElement.requestFullscreen();
  return true;
}

/** In a browser, `setRemoteSync` sets the local data layer's own target. */
export function createCloudSyncBridge(target: BridgeTarget, setBrowserTarget: (target: unknown) => void) {
  const withSync: BridgeTarget<CloudSyncEnvironment> =
    target.kind === "web" ? { kind: "web", env: { ...target.env, setCloudSyncTarget: setBrowserTarget } } : target;
  return operationsOf(CLOUD_SYNC_OPERATIONS, withSync);
}

export function createTelemetryRelayBridge(target: BridgeTarget) {
  return operationsOf(TELEMETRY_RELAY_OPERATIONS, target);
}

export function createPrimaryCloudBridge(target: BridgeTarget) {
  return {
    ...operationsOf(PRIMARY_CLOUD_OPERATIONS, target),
    onPrimaryCloudState: subscriber(target, "primary-cloud-state", true) as (
      fn: (payload: unknown) => void,
    ) => Unsubscribe,
  };
}

export function createCallerIdBridge(target: BridgeTarget) {
  return {
    ...operationsOf(CALLER_ID_OPERATIONS, target),
    subscribe: subscriber(target, "caller-id-event", true) as (fn: (payload: unknown) => void) => Unsubscribe,
  };
}

/** The register's network state; never fails: anything that goes wrong is "unknown". */
export function createNetworkBridge(target: BridgeTarget) {
  return {
    async networkStatus(): Promise<string> {
      if (target.kind === "web") return "unknown";
      try {
        const status = await target.invoke("networkStatus", "network_status", {});
        return typeof status === "string" ? status : "unknown";
      } catch {
        return "unknown";
      }
    },
  };
}
