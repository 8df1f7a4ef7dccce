// Start-up: the root element, the runtime kind (decided here, once), the composition root, the mount.
import { runtimeKindOf } from "../infrastructure/bridge/shell-ipc";
import { composeServices, type Composition, type HostEnvironment } from "./composition-root";

export const ROOT_MISSING_TEXT = "Uygulama kökü bulunamadı: #app (index.html).";

export interface StartPage {
  getElementById(id: string): unknown;
}

export type Mount = (root: unknown, composition: Composition) => void;

/** Builds the services on the page's root element and mounts the application there once it has a root component. */
export function start(page: StartPage, host: HostEnvironment, mount?: Mount): Composition {
  const root = page.getElementById("app");
  if (!root) throw new Error(ROOT_MISSING_TEXT);
  const composition = composeServices(runtimeKindOf(host.globals), host);
  mount?.(root, composition);
  return composition;
}
