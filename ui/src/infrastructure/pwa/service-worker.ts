// The browser role's service worker: registered at start-up (web runtime only), asked for updates every 30 minutes
// and whenever the page becomes visible, and a new version taken only at a moment when reloading loses no work.
import { reportSwallowed } from "../errors";
import { platformRuntime, type Cancel } from "../runtime";

export const SERVICE_WORKER_URL = "/sw.js";
export const UPDATE_CHECK_INTERVAL_MS = 1_800_000;
export const RELOAD_CHECK_INTERVAL_MS = 2_000;
export const RELOAD_GRACE_MS = 30_000;
const SKIP_WAITING = { type: "SKIP_WAITING" };

/** The members of a service worker, its registration and its container that the page uses. */
export interface WorkerLike {
  readonly state: string;
  postMessage(message: unknown): void;
  addEventListener(type: "statechange", fn: () => void): void;
}
export interface RegistrationLike {
  readonly installing: WorkerLike | null;
  readonly waiting: WorkerLike | null;
  update(): Promise<unknown>;
  addEventListener(type: "updatefound", fn: () => void): void;
}
export interface ContainerLike {
  readonly controller: unknown;
  register(url: string, options: { scope: string }): Promise<RegistrationLike>;
  addEventListener(type: "controllerchange", fn: () => void): void;
}

/** What the registration reads of the page. */
export interface PwaPage {
  readonly serviceWorker: ContainerLike;
  hidden(): boolean;
  online(): boolean;
  onVisibilityChange(fn: () => void): void;
  reload(): void;
}

/** The page's service-worker facilities, or null where the browser offers none. */
export function browserPwaPage(win: object): PwaPage | null {
  const w = win as {
    navigator?: { serviceWorker?: ContainerLike; onLine?: boolean };
    document?: { hidden?: boolean; addEventListener(type: string, fn: () => void): void };
    location?: { reload(): void };
  };
  const container = w.navigator?.serviceWorker;
  const doc = w.document;
  if (!container || !doc || !w.location) return null;
  return {
    serviceWorker: container,
    hidden: () => doc.hidden === true,
    online: () => w.navigator?.onLine !== false,
    onVisibilityChange: (fn) => doc.addEventListener("visibilitychange", fn),
    reload: () => w.location?.reload(),
  };
}

/**
 * Reloads onto an activated update at most once: never while the reload-safety test refuses; at the first safe
 * check after a refusal, or within the grace period after start, or while the page is hidden. A visible page in
 * use that never refused waits until it is hidden.
 */
export class ReloadGate {
  private activated = false;
  private deferred = false;
  private reloading = false;

  constructor(
    private readonly startedAtMs: number,
    private readonly safe: () => boolean,
    private readonly page: Pick<PwaPage, "hidden" | "reload">,
  ) {}

  updateActivated(): void {
    this.activated = true;
    this.check();
  }

  get reloaded(): boolean {
    return this.reloading;
  }

  check(): void {
    if (!this.activated || this.reloading) return;
    if (!this.safe()) {
      this.deferred = true;
      return;
    }
    const young = platformRuntime().clock.nowMs() - this.startedAtMs < RELOAD_GRACE_MS;
    if (this.deferred || young || this.page.hidden()) {
      this.reloading = true;
      this.page.reload();
    }
  }
}

/** Registers the worker and runs the update and reload checks for the page's life; the returned function stops them. */
export function registerServiceWorker(page: PwaPage, safe: () => boolean): Cancel {
  const runtime = platformRuntime();
  const gate = new ReloadGate(runtime.clock.nowMs(), safe, page);
  const container = page.serviceWorker;
  // A page that already had a worker at load gets an update when another takes control; a first install only
  // claims the page.
  let controlled = container.controller !== null && container.controller !== undefined;
  container.addEventListener("controllerchange", () => {
    if (controlled) gate.updateActivated();
    controlled = true;
  });
  const stops: Cancel[] = [runtime.scheduler.every(() => gate.check(), RELOAD_CHECK_INTERVAL_MS)];
  let stopped = false;
  page.onVisibilityChange(() => {
    if (!stopped) gate.check();
  });

  void container.register(SERVICE_WORKER_URL, { scope: "/" }).then(
    (registration) => {
      if (stopped) return;
      watchUpdates(registration, gate, () => controlled);
      let reported = false;
      const checkForUpdate = () => {
        registration.update().then(
          () => (reported = false),
          (e: unknown) => {
            if (reported || !page.online()) return;
            reported = true;
            reportSwallowed("pwa.update_check", e);
          },
        );
      };
      stops.push(runtime.scheduler.every(checkForUpdate, UPDATE_CHECK_INTERVAL_MS));
      page.onVisibilityChange(() => {
        if (!stopped && !page.hidden()) checkForUpdate();
      });
    },
    (e: unknown) => reportSwallowed("pwa.register", e),
  );
  return () => {
    stopped = true;
    for (const stop of stops) stop();
  };
}

// A waiting worker is told to take over; one that reaches `activated` while the page had a worker is an update.
function watchUpdates(registration: RegistrationLike, gate: ReloadGate, hadWorker: () => boolean): void {
  const follow = (worker: WorkerLike, update: boolean) => {
    worker.addEventListener("statechange", () => {
      if (worker.state === "installed") worker.postMessage(SKIP_WAITING);
      if (worker.state === "activated" && update) gate.updateActivated();
    });
  };
  registration.waiting?.postMessage(SKIP_WAITING);
  if (registration.installing) follow(registration.installing, hadWorker());
  registration.addEventListener("updatefound", () => {
    if (registration.installing) follow(registration.installing, hadWorker());
  });
}
