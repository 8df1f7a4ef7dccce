import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { setErrorReporter } from "../../errors";
import { installPlatformRuntime, manualRuntime, resetPlatformRuntime, type ManualRuntime } from "../../runtime";
import {
  RELOAD_CHECK_INTERVAL_MS,
  UPDATE_CHECK_INTERVAL_MS,
  registerServiceWorker,
  type ContainerLike,
  type PwaPage,
  type RegistrationLike,
  type WorkerLike,
} from "../service-worker";

class FakeWorker implements WorkerLike {
  state = "installing";
  messages: unknown[] = [];
  private listeners: (() => void)[] = [];
  postMessage(message: unknown) {
    this.messages.push(message);
  }
  addEventListener(_type: "statechange", fn: () => void) {
    this.listeners.push(fn);
  }
  become(state: string) {
    this.state = state;
    for (const fn of this.listeners) fn();
  }
}

class FakeRegistration implements RegistrationLike {
  installing: FakeWorker | null = null;
  waiting: FakeWorker | null = null;
  updates = 0;
  failUpdates = false;
  private found: (() => void)[] = [];
  update() {
    this.updates++;
    return this.failUpdates ? Promise.reject(new Error("ağ yok")) : Promise.resolve();
  }
  addEventListener(_type: "updatefound", fn: () => void) {
    this.found.push(fn);
  }
  /** A new version installs and activates, taking control of the page. */
  newVersion(container: FakeContainer) {
    const worker = new FakeWorker();
    this.installing = worker;
    for (const fn of this.found) fn();
    worker.become("installed");
    this.installing = null;
    worker.become("activated");
    container.takeControl(worker);
    return worker;
  }
}

class FakeContainer implements ContainerLike {
  controller: unknown;
  registered: [string, { scope: string }][] = [];
  registration = new FakeRegistration();
  failRegister = false;
  private changes: (() => void)[] = [];
  constructor(controller: unknown) {
    this.controller = controller;
  }
  register(url: string, options: { scope: string }) {
    this.registered.push([url, options]);
    return this.failRegister ? Promise.reject(new Error("kayıt reddedildi")) : Promise.resolve(this.registration);
  }
  addEventListener(_type: "controllerchange", fn: () => void) {
    this.changes.push(fn);
  }
  takeControl(worker: unknown) {
    this.controller = worker;
    for (const fn of this.changes) fn();
  }
}

interface Harness {
  page: PwaPage & { reloads: number; setHidden(h: boolean): void; setOnline(o: boolean): void };
  container: FakeContainer;
}

function fakePage(controller: unknown = { old: true }): Harness {
  const container = new FakeContainer(controller);
  let hidden = false;
  let online = true;
  const visibility: (() => void)[] = [];
  const page = {
    serviceWorker: container,
    reloads: 0,
    hidden: () => hidden,
    online: () => online,
    onVisibilityChange: (fn: () => void) => void visibility.push(fn),
    reload() {
      page.reloads++;
    },
    setHidden(h: boolean) {
      hidden = h;
      for (const fn of visibility) fn();
    },
    setOnline(o: boolean) {
      online = o;
    },
  };
  return { page, container };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("service worker registration", () => {
  let runtime: ManualRuntime;
  let reported: string[];
  beforeEach(() => {
    runtime = manualRuntime();
    installPlatformRuntime(runtime);
    reported = [];
    setErrorReporter((e) => reported.push(String((e as Error).message)));
  });
  afterEach(() => {
    setErrorReporter(null);
    resetPlatformRuntime();
  });

  // The three moments an update can be found, by when it comes and what the user is doing; times from the
  // registration, whose reload checks run every 2 s from then.
  it.each([
    { what: "10 s after start on the home view: at once", foundAtMs: 9_999, busyUntilMs: 0, reloadAtMs: 9_999 },
    {
      what: "during order entry: at the first safe check after the order is sent, while visible",
      foundAtMs: 119_999,
      busyUntilMs: 125_000,
      reloadAtMs: 126_000,
    },
    { what: "after 10 minutes on the dashboard: only once hidden", foundAtMs: 599_999, busyUntilMs: 0, reloadAtMs: null },
  ])("an update found $what", async ({ foundAtMs, busyUntilMs, reloadAtMs }) => {
    const { page, container } = fakePage();
    const started = runtime.clock.nowMs();
    const at = () => runtime.clock.nowMs() - started;
    let reloadedAt: number | null = null;
    const reload = page.reload.bind(page);
    page.reload = () => {
      reloadedAt ??= at();
      reload();
    };
    registerServiceWorker(page, () => at() >= busyUntilMs);
    await settle();
    runtime.advance(foundAtMs);
    container.registration.newVersion(container);
    runtime.advance(10 * RELOAD_CHECK_INTERVAL_MS);
    expect(reloadedAt).toBe(reloadAtMs);
    if (reloadAtMs === null) {
      page.setHidden(true);
      expect(page.reloads).toBe(1);
    }
    runtime.advance(60 * RELOAD_CHECK_INTERVAL_MS);
    page.setHidden(true);
    page.setHidden(false);
    container.registration.newVersion(container);
    expect(page.reloads, "at most one reload").toBe(1);
  });

  it("registers /sw.js at scope /, tells a waiting worker to skip waiting and reloads nothing on a first install", async () => {
    const { page, container } = fakePage(null);
    const waiting = new FakeWorker();
    container.registration.waiting = waiting;
    registerServiceWorker(page, () => true);
    await settle();
    expect(container.registered).toEqual([["/sw.js", { scope: "/" }]]);
    expect(waiting.messages).toEqual([{ type: "SKIP_WAITING" }]);
    const first = container.registration.newVersion(container);
    expect(first.messages).toEqual([{ type: "SKIP_WAITING" }]);
    runtime.advance(10 * RELOAD_CHECK_INTERVAL_MS);
    expect(page.reloads, "the first worker only claims the page").toBe(0);
    container.registration.newVersion(container);
    expect(page.reloads, "the next one is an update").toBe(1);
  });

  it("asks for updates every 30 minutes and when the page becomes visible; a failure is reported once until a success, only online", async () => {
    const { page, container } = fakePage();
    const registration = container.registration;
    registerServiceWorker(page, () => true);
    await settle();
    runtime.advance(UPDATE_CHECK_INTERVAL_MS);
    expect(registration.updates).toBe(1);
    page.setHidden(true);
    expect(registration.updates, "hiding checks nothing").toBe(1);
    page.setHidden(false);
    expect(registration.updates).toBe(2);

    registration.failUpdates = true;
    page.setOnline(false);
    runtime.advance(UPDATE_CHECK_INTERVAL_MS);
    await settle();
    expect(reported, "offline failures are expected").toEqual([]);
    page.setOnline(true);
    runtime.advance(UPDATE_CHECK_INTERVAL_MS);
    runtime.advance(UPDATE_CHECK_INTERVAL_MS);
    await settle();
    expect(reported).toHaveLength(1);
    expect(reported[0]).toMatch(/^pwa\.update_check: Error: ağ yok/);
    registration.failUpdates = false;
    runtime.advance(UPDATE_CHECK_INTERVAL_MS);
    await settle();
    registration.failUpdates = true;
    runtime.advance(UPDATE_CHECK_INTERVAL_MS);
    await settle();
    expect(reported, "reported again after a success").toHaveLength(2);
  });

  it("a refused registration is reported as pwa.register", async () => {
    const { page, container } = fakePage();
    container.failRegister = true;
    registerServiceWorker(page, () => true);
    await settle();
    expect(reported).toEqual(["pwa.register: Error: kayıt reddedildi"]);
  });
});
