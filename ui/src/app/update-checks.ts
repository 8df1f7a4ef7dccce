// The update check every 4 hours while a session lasts; the check at start-up is the application's own.
import type { ShellUi } from "../controllers/shell";
import type { UpdateUi } from "../controllers/update";
import type { Cancel, Timers } from "../shared/timers";

export function runUpdateChecks(ui: ShellUi, update: UpdateUi, timers: Timers): () => void {
  let stop: Cancel | null = null;
  const off = ui.shell.session.subscribe((session) => {
    if (session !== null && stop === null) stop = update.every(timers);
    if (session === null && stop !== null) {
      stop();
      stop = null;
    }
  });
  return () => {
    off();
    stop?.();
  };
}
