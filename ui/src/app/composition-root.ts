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
import { APP_VERSION } from "./version";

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

  const bridge = createBridge(target, host.document);
  const devices = {
    printers: printerClient(target),
    calendar: calendarClient(target),
    backups: backupsFolder(target),
    network: createNetworkBridge(target),
    bandGateway: () => effectiveBandGateway(target, () => host.storage),
  };
  const update = chooseUpdater(target, host);

  const services = { bridge, update, deviceId, runtime: kind };
  // The lock monitor comes with the satellite lock; until then no guarded member exists either.
  return { services: withActionGuard(services, null), devices };
}
export type Composition = ReturnType<typeof composeServices>;
export type Services = Composition["services"];
