import { createHash, randomBytes } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import { AccountHandoff } from "../../../services/account-handoff";
import { device, flushMicrotasks, quietLog, virtualTime } from "../../../testing/identity-fakes";
import { SETUP_TEXTS } from "../../../services/setup-flow";
import { discoveryActionArea } from "../../shell";
import { OnboardingUi, type OnboardingDeps } from "..";

const NODE = { ip: "198.18.0.1", port: 5984, name: "Ana", host_name: "ana", backend: "tlvd", lan_exposed: true, role: "master" };

function harness(o: { runtime?: "desktop" | "web"; pair?: OnboardingDeps["terminal"]["pair"] } = {}) {
  const { rt, timers } = virtualTime();
  const views: string[] = [];
  const banners: string[] = [];
  const roles: unknown[] = [];
  const cloud = { listener: null as ((s: string) => void) | null };
  const pair = vi.fn(o.pair ?? (async () => ({ ok: false as const, reason: "x" })));
  const discover = vi.fn(async () => NODE);
  const stop = vi.fn(async () => undefined);
  const deps: OnboardingDeps = {
    runtime: o.runtime ?? "desktop",
    timers,
    session: { getItem: () => null, setItem: () => undefined, removeItem: () => undefined },
    reload: vi.fn(),
    showView: (v) => void views.push(v),
    banner: (t) => void banners.push(t),
    notice: () => undefined,
    establishSession: vi.fn(),
    dropSession: vi.fn(),
    webUpstream: null,
    getPlatform: async () => "linux",
    enrollment: { storedState: async () => ({ kind: "none" }), refresh: async () => ({ kind: "none" }), enroll: async () => device(), markNotMain: async () => device({ kind: "satellite" }), forget: async () => undefined, token: async () => "dev-token" },
    role: { load: async () => null, save: async (r) => void roles.push(r), clear: async () => undefined },
    satellite: { isRegistered: async () => true, adopt: async () => undefined, register: async () => "sat-token" },
    tenant: { forgetLegacyHqSession: async () => undefined, bindLocalData: async () => "bound" },
    isTenantSwitchRefused: () => false,
    isKindMismatch: () => false,
    handoff: { start: async () => ({ kind: "opened", url: "u" }), consumeReturn: async () => ({ kind: "none" }), consumeReturnUrl: async () => ({ kind: "none" }) },
    takePendingHandoff: async () => null,
    onHandoffReturn: () => () => undefined,
    openExternal: async () => undefined,
    signupUrl: "https://hesap.example/kayit",
    terminal: {
      terminalId: "t-1",
      knownHub: async () => null,
      findSuperiorPrimary: async () => null,
      discoverPrimary: discover,
      pair,
      startPrimary: async () => ({ role: "primary", nodeInfo: NODE, upstream: {} as never, baseUrl: "http://127.0.0.1:5984", pairingKey: "k", hubKeyWrite: { kind: "written" } }),
      startRequiresTakeover: async () => false,
      superseded: async () => false,
      syncPrimaryHub: async () => undefined,
      completeLocalReset: async () => undefined,
      stop,
      takeover: { tokens: async () => [], authorizeTakeover: async () => null, hubGeneration: async () => ({ kind: "unavailable" }), knownHub: {} as never, announce: async () => ({ kind: "offline" }), becomeMain: async () => ({}) as never, warn: () => undefined },
    },
    cloud: { onStateChange: (fn) => ((cloud.listener = fn), () => undefined), stateText: () => null, start: vi.fn(), stop: vi.fn(), waitForTarget: async () => null, checkNow: async () => undefined },
    data: { setTenantId: vi.fn(), setOrganizationId: vi.fn(), destroyAll: vi.fn(async () => undefined) },
    resetAppData: vi.fn(async () => undefined),
    resetGuard: { prepareReset: async () => ({ ok: true }), authorizeDiscard: async () => null },
    printUnsentReport: async () => "",
    reachability: { subscribe: () => () => undefined, start: vi.fn(), check: async () => undefined, onPrimaryStarted: vi.fn(), onSatellitePaired: vi.fn(), onStopped: vi.fn() },
    heartbeat: { onSatellitePaired: vi.fn(), onPrimaryStarted: vi.fn(), onStopped: vi.fn() },
    onOnline: () => () => undefined,
    describe: (e) => (e instanceof Error ? e.message : String(e)),
    log: quietLog,
  };
  return { ui: new OnboardingUi(deps), deps, rt, views, banners, roles, cloud, pair, discover, stop };
}

describe("the setup controller over its services", () => {
  it("a typed address that is no address shows why and contacts nothing", async () => {
    const h = harness();
    await h.ui.handleManualConnect("user@192.168.1.35");
    expect(h.ui.pairError.get()).toMatch(/Geçersiz adres/);
    expect(h.pair).not.toHaveBeenCalled();
  });

  it("a satellite the primary does not know is offered registration; right after registering it shows the propagation text and tries again 10 s later", async () => {
    const h = harness({ pair: async () => ({ ok: false, reason: "kayıtlı değil", notRegistered: true }) });
    await h.ui.handleStartSecondary();
    expect(h.ui.satelliteNotRegistered.get()).toBe(true);
    expect(discoveryActionArea({ resetBlocked: false, takeoverRequired: false, satelliteRegistered: !h.ui.satelliteNotRegistered.get() })).toBe("register-satellite");

    h.deps.handoff.consumeReturnUrl = async () => ({ kind: "code", code: "C", codeVerifier: "v", name: "Bar", satellite: true });
    await h.ui.onDeepLink("com.tezgaro.pos:/handoff?state=s&code=C");
    expect(h.ui.pairError.get()).toBe(SETUP_TEXTS.satelliteRegistered);
    const discoveries = h.discover.mock.calls.length;
    h.rt.advance(10_000);
    await flushMicrotasks();
    expect(h.discover.mock.calls.length).toBe(discoveries + 1);
  });

  it("a satellite set up by account hand-off that resets and reloads continues as a satellite, without the expired hand-off error", async () => {
    const h = harness({ pair: async () => ({ ok: true, baseUrl: "http://198.18.0.1:5984", pairingKey: "pk", tenantId: "loc-1", resetLocalData: true, formerPrimary: false, forceHubReset: false }) });
    // What outlives the page: the secure storage's pending record, the native side's delivered link, the role.
    let record: string | null = null;
    let delivered: string | null = null;
    const opened: string[] = [];
    const handoff = () => new AccountHandoff({
      runtime: "desktop",
      pending: { read: async () => record, write: async (t) => void (record = t), remove: async () => void (record = null) },
      randomBytes: (n) => new Uint8Array(randomBytes(n)),
      sha256: async (t) => new Uint8Array(createHash("sha256").update(t, "utf8").digest()),
      nowMs: () => h.rt.clock.nowMs(),
      open: async (url) => void opened.push(url),
      portalBase: "https://hesap.test/",
      redirect: "com.tezgaro.pos:/handoff",
      deviceName: () => "Uydu",
    });
    h.deps.handoff = handoff();
    h.deps.takePendingHandoff = async () => {
      const url = delivered;
      delivered = null;
      return url;
    };
    h.deps.role.load = async () => (h.roles.at(-1) as { role: "secondary" } | undefined) ?? null;
    await h.ui.startSatelliteRegistration();
    const state = new URL(opened[0]!).searchParams.get("state");
    delivered = `com.tezgaro.pos:/handoff?state=${state}&code=SAT-1`;
    await h.ui.onDeepLink(delivered);
    expect(h.deps.reload).toHaveBeenCalled();
    expect(h.roles.at(-1)).toEqual({ role: "secondary" });

    // The reload: a new page over what outlived the old one.
    h.deps.handoff = handoff();
    const again = new OnboardingUi(h.deps);
    await again.restoreSession();
    expect(again.authError.get()).toBe("");
    expect(again.setupState.get()).toBe("satellite");
  });

  it("a satellite started while its LAN link is down keeps looking at growing intervals and attaches when the primary answers", async () => {
    const h = harness({ pair: async () => ({ ok: true, baseUrl: "http://198.18.0.1:5984", pairingKey: "pk", tenantId: "loc-1", resetLocalData: false, formerPrimary: false, forceHubReset: false }) });
    let linkUp = false;
    h.discover.mockImplementation(async () => {
      if (!linkUp) throw new Error("Yerel ağda aktif Ana Kasa bulunamadı.");
      return NODE;
    });
    await h.ui.handleStartSecondary();
    expect(h.ui.discoveryError.get()).toMatch(/bulunamadı/);
    expect(h.discover).toHaveBeenCalledTimes(1);
    // The delays double from 2 s up to 30 s; the screen keeps saying nothing was found meanwhile.
    for (const [ms, calls] of [[1_999, 1], [1, 2], [4_000, 3], [8_000, 4], [16_000, 5], [30_000, 6], [30_000, 7]] as const) {
      h.rt.advance(ms);
      await flushMicrotasks();
      expect(h.discover).toHaveBeenCalledTimes(calls);
      expect(h.ui.isDiscovering.get()).toBe(false);
    }
    expect(h.deps.establishSession).not.toHaveBeenCalled();
    linkUp = true;
    h.rt.advance(30_000);
    await flushMicrotasks();
    expect(h.deps.establishSession).toHaveBeenCalledWith(expect.objectContaining({ role: "secondary", pairingKey: "pk" }));
    expect(h.ui.discoveryError.get()).toBe("");
    h.rt.advance(60_000);
    await flushMicrotasks();
    expect(h.discover).toHaveBeenCalledTimes(8);
  });

  it("a satellite back on the role choice stops looking for its primary", async () => {
    const h = harness();
    h.discover.mockRejectedValue(new Error("bulunamadı"));
    await h.ui.handleStartSecondary();
    await h.ui.backToSelect();
    h.rt.advance(120_000);
    await flushMicrotasks();
    expect(h.discover).toHaveBeenCalledTimes(1);
  });

  it("a paired satellite remembers its role, starts its probe and heartbeat, and the session ends them", async () => {
    const h = harness({ pair: async () => ({ ok: true, baseUrl: "http://198.18.0.1:5984", pairingKey: "pk", tenantId: "loc-1", resetLocalData: false, formerPrimary: false, forceHubReset: false }) });
    await h.ui.handleStartSecondary();
    expect(h.roles).toEqual([{ role: "secondary" }]);
    expect(h.deps.establishSession).toHaveBeenCalledWith(expect.objectContaining({ role: "secondary", baseUrl: "http://198.18.0.1:5984", pairingKey: "pk" }));
    expect(h.deps.reachability.onSatellitePaired).toHaveBeenCalled();
    expect(h.deps.heartbeat.onSatellitePaired).toHaveBeenCalled();
    expect(h.deps.data.setTenantId).toHaveBeenCalledWith("loc-1");
  });

  it("a primary told by the cloud link it is no longer the main device becomes a satellite and stops its hub", async () => {
    const h = harness();
    h.deps.enrollment.storedState = async () => ({ kind: "active", device: device({ kind: "main" }), verified: false });
    h.deps.role.load = async () => ({ role: "primary", exposeLan: true });
    h.deps.enrollment.refresh = async () => ({ kind: "active", device: device({ kind: "main" }), verified: true });
    await h.ui.restoreSession();
    expect(h.ui.setupState.get()).toBe("primary");
    h.cloud.listener?.("not-main");
    await flushMicrotasks();
    expect(h.ui.setupState.get()).toBe("satellite");
    expect(h.stop).toHaveBeenCalled();
    expect(h.roles.at(-1)).toEqual({ role: "secondary" });
    expect(h.banners.at(-1)).toBe(SETUP_TEXTS.demotedNoPrimary);
  });

  it("a browser's web session on the cloud database starts the internet probe (it showed itself offline while online)", async () => {
    const h = harness({ runtime: "web" });
    h.deps.enrollment.storedState = async () => ({ kind: "active", device: device({ kind: "main" }), verified: false });
    h.deps.cloud.waitForTarget = async () => "https://platform.example/db/db-kafe";
    await h.ui.restoreSession();
    expect(h.ui.setupState.get()).toBe("web");
    expect(h.deps.establishSession).toHaveBeenCalledWith(expect.objectContaining({ role: "primary", baseUrl: "https://platform.example/db/db-kafe" }));
    expect(h.deps.reachability.onPrimaryStarted).toHaveBeenCalled();
  });

  it("a browser cannot take the primary role over and offers no satellite start", async () => {
    const h = harness({ runtime: "web" });
    expect(h.ui.satelliteOffered).toBe(false);
    expect(await h.ui.takeOver("4829")).toEqual({ ok: false, message: SETUP_TEXTS.takeoverInBrowser });
    await h.ui.startSatellite();
    expect(h.discover).not.toHaveBeenCalled();
  });
});
