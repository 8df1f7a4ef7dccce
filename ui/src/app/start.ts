// Start-up: the root element, the runtime kind (decided here, once), the composition root, the mount.
import { runtimeKindOf } from "../infrastructure/bridge/shell-ipc";
import { composeServices, type Composition, type HostEnvironment } from "./composition-root";

export const ROOT_MISSING_TEXT = "Uygulama kökü bulunamadı: #app (index.html).";

export interface StartPage {
  getElementById(id: string): unknown;
}

export function start(
  page: StartPage,
  host: HostEnvironment,
  mount: (root: unknown, composition: Composition) => void,
): Composition {
  const root = page.getElementById("app");
  if (!root) throw new Error(ROOT_MISSING_TEXT);
  const composition = composeServices(runtimeKindOf(host.globals), host);
  mount(root, composition);
  return composition;
}
