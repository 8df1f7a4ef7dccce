// Start-up: the root element, the runtime kind (decided here, once), the composition root, the mount and, in a
// browser, the service worker.
import { runtimeKindOf } from "../infrastructure/bridge/shell-ipc";
import { browserPwaPage, registerServiceWorker, type PwaPage } from "../infrastructure/pwa";
import { composeServices, type Composition, type HostEnvironment } from "./composition-root";

export const ROOT_MISSING_TEXT = "Uygulama kökü bulunamadı: #app (index.html).";

export interface StartPage {
  getElementById(id: string): unknown;
}

/** What a mounted root tells the start-up: whether the page can reload now without losing work. */
export interface MountedRoot {
  reloadSafe(): boolean;
}

export type Mount = (root: unknown, composition: Composition) => MountedRoot | void;

export interface StartOptions {
  /** The page's service-worker facilities; read off the window unless given (null: none). */
  pwa?: PwaPage | null;
}

/** Builds the services on the page's root element, mounts the application there and, in a browser, registers the worker. */
export function start(page: StartPage, host: HostEnvironment, mount?: Mount, options: StartOptions = {}): Composition {
  const root = page.getElementById("app");
  if (!root) throw new Error(ROOT_MISSING_TEXT);
  const composition = composeServices(runtimeKindOf(host.globals), host);
  composition.services.startErrorTelemetry();
  const mounted = mount?.(root, composition);
  if (composition.services.runtime === "web") {
    const pwa = options.pwa === undefined ? browserPwaPage(host.globals) : options.pwa;
    // Without a mounted root no screen holds work, so any moment is safe.
    if (pwa) registerServiceWorker(pwa, mounted ? () => mounted.reloadSafe() : () => true);
  }
  return composition;
}
