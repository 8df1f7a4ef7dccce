// The primary's local-network flag on the shell: the native interface check, asked every few seconds and at each
// online or offline event of the page.
import { LocalNetworkWatch, type ShellState } from "../controllers/shell";
import { pageWindow } from "../infrastructure/runtime";
import type { Composition } from "./composition-root";

export function watchLocalNetwork(c: Pick<Composition, "devices" | "timers">, shell: ShellState, win: Window | null = pageWindow()): LocalNetworkWatch {
  const watch = new LocalNetworkWatch({
    status: () => c.devices.network.networkStatus(),
    browserOnline: () => win?.navigator.onLine ?? true,
    timers: c.timers,
    ...(win === null
      ? {}
      : {
          listen: (recheck: () => void) => {
            win.addEventListener("online", recheck);
            win.addEventListener("offline", recheck);
            return () => {
              win.removeEventListener("online", recheck);
              win.removeEventListener("offline", recheck);
            };
          },
        }),
  });
  watch.up.subscribe((up) => shell.localNetwork.set(up));
  watch.start();
  return watch;
}
