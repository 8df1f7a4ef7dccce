import { beforeEach, describe, expect, it, vi } from "vitest";
import { effectiveBandGateway, BAND_URL_KEY } from "../band-gateway";
import {
  bridgeTarget,
  createBridge,
  createCallerIdBridge,
  createCloudSyncBridge,
  createNetworkBridge,
  createTelemetryRelayBridge,
} from "../bridge";
import { DEVICE_ID_KEY, readOrCreateDeviceId } from "../device-id";
import { COMMAND_ROWS, commandRow, UNLISTED_ROW } from "../commands";
import { guardedInvoke, timeLimitText, WEB_ONLY_TEXT } from "../guarded-invoke";
import { BRIDGE_OPERATIONS } from "../operations";
import { runtimeKindOf } from "../shell-ipc";
import { InfraError } from "../../errors/error-kinds";
import { installPlatformRuntime } from "../../runtime/platform-runtime";
import { manualRuntime } from "../../runtime/manual-runtime";
import { FakeShell, flush } from "../../../testing/fake-shell";

const webEnv = () => ({ openWindow: vi.fn() });

function shellBridge(shell = new FakeShell()) {
  return { shell, bridge: createBridge(bridgeTarget("shell", shell, webEnv()), null) };
}

function memoryStorage(initial: Record<string, string> = {}) {
  const data = new Map(Object.entries(initial));
  return { getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), data };
}

beforeEach(() => installPlatformRuntime(manualRuntime()));

describe("bridge sends the wrong argument keys", () => {
  const cases: [string, (b: ReturnType<typeof shellBridge>["bridge"]) => Promise<unknown>, string, unknown][] = [
    ["discoverPrimaryCandidates(number)", (b) => b.discoverPrimaryCandidates(7), "discover_primary_candidates", { timeoutSecs: 7 }],
    [
      "discoverPrimaryCandidates(object)",
      (b) => b.discoverPrimaryCandidates({ timeoutSeconds: 3, timeoutMs: 2500 }),
      "discover_primary_candidates",
      { timeoutSecs: 3, timeoutMs: 2500 },
    ],
    ["resetAppData quarantine 'yes'", (b) => b.resetAppData({ quarantine: "yes" }), "reset_app_data", { quarantine: false }],
    ["resetAppData quarantine 1", (b) => b.resetAppData({ quarantine: 1 }), "reset_app_data", { quarantine: false }],
    ["resetAppData quarantine true", (b) => b.resetAppData({ quarantine: true }), "reset_app_data", { quarantine: true }],
    ["resetAppData()", (b) => b.resetAppData(), "reset_app_data", { quarantine: false }],
    [
      "updateLanHub without platform device",
      (b) => b.updateLanHub({ generation: 4, deviceId: "device-a" }),
      "update_lan_hub",
      { generation: 4, deviceId: "device-a", platformDeviceId: null },
    ],
    ["advertiseSatellitePresence", (b) => b.advertiseSatellitePresence("device-b"), "advertise_satellite_presence", { terminalId: "device-b" }],
    ["discoverSatellitePeers", (b) => b.discoverSatellitePeers(2), "discover_satellite_peers", { timeoutSecs: 2 }],
    ["discoverActiveSyncTarget", (b) => b.discoverActiveSyncTarget(5), "discover_active_sync_target", { timeoutSecs: 5 }],
    ["openExternal", (b) => b.openExternal("https://example.test/x"), "open_external_url", { url: "https://example.test/x" }],
    [
      "startPrimary",
      (b) => b.startPrimary({ exposeLan: false, tenantId: "t", organizationId: "o", generation: 1, deviceId: "d" }),
      "start_primary_service",
      { options: { exposeLan: false, tenantId: "t", organizationId: "o", generation: 1, deviceId: "d" } },
    ],
    ["getPlatform", (b) => b.getPlatform(), "get_platform", {}],
    ["stopServices for one start", (b) => b.stopServices({ startId: 12 }), "stop_services", { startId: 12 }],
    ["stopServices for any", (b) => b.stopServices(), "stop_services", {}],
  ];
  it.each(cases)("%s", async (_name, run, command, args) => {
    const { shell, bridge } = shellBridge();
    await run(bridge);
    expect(shell.calls).toEqual([{ kind: "invoke", name: command, args }]);
  });

  it("every operation of the table names a distinct command", () => {
    const commands = Object.values(BRIDGE_OPERATIONS).map((r) => r.command);
    expect(new Set(commands).size).toBe(commands.length);
  });
});

describe("native failures lose their category on the way", () => {
  it("a scripted lan_primary_not_found arrives as InfraError primary_not_found with its detail", async () => {
    const shell = new FakeShell().reject("discover_primary_service", {
      code: "lan_primary_not_found",
      detail: "Yerel ağda aktif Ana Kasa bulunamadı.",
    });
    const failure = await shellBridge(shell).bridge.discoverPrimary().catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(InfraError);
    expect(failure).toMatchObject({ code: "primary_not_found", message: "Yerel ağda aktif Ana Kasa bulunamadı." });
  });

  it("an InfraError rejection is passed on as the same object", async () => {
    const original = new InfraError("conflict", "x");
    const shell = new FakeShell().reject("stop_services", original);
    await expect(shellBridge(shell).bridge.stopServices()).rejects.toBe(original);
  });

  it("a shell bridge without the shell's interface refuses before invoking, naming the operation", async () => {
    const bridge = createBridge(bridgeTarget("shell", null, webEnv()), null);
    const failure = (await bridge.stopServices().catch((e: unknown) => e)) as Error;
    expect(failure.message).toContain("stopServices");
    expect(failure.message.endsWith("sunucu başlatma, mDNS keşfi ve sıfırlama işlemleri ÇALIŞMAZ.")).toBe(true);
  });

  it("network_status and band_gateway_connection never fail", async () => {
    const shell = new FakeShell().reject("network_status", "boom").reject("band_gateway_connection", { code: "x" });
    const target = bridgeTarget("shell", shell, webEnv());
    await expect(createNetworkBridge(target).networkStatus()).resolves.toBe("unknown");
    await expect(effectiveBandGateway(target, () => memoryStorage())).resolves.toBeNull();
    await expect(effectiveBandGateway(bridgeTarget("shell", null, webEnv()), () => null)).resolves.toBeNull();
  });
});

describe("browser fallbacks answer wrongly", () => {
  const web = () => bridgeTarget("web", null, webEnv());
  it("native-only operations fail with the desktop text, the others answer quietly", async () => {
    const bridge = createBridge(web(), null);
    for (const op of [bridge.discoverPrimary(), bridge.startPrimary({} as never), bridge.allowLanFirewall(), bridge.discoverPrimaryCandidates(1)]) {
      await expect(op).rejects.toThrow(WEB_ONLY_TEXT);
    }
    expect(await bridge.discoverSatellitePeers(3)).toEqual([]);
    expect(await bridge.getPlatform()).toBe("web");
    expect(await bridge.lanFirewallStatus()).toBe("ok");
    expect(await bridge.getTerminalSecret()).toBe("");
    expect(await bridge.getSecureStorageKey()).toBeNull();
    expect(await bridge.takePendingAccountHandoff()).toBeNull();
    await expect(bridge.resetAppData({ quarantine: true })).resolves.toBeUndefined();
    expect(bridge.onAccountHandoffReturn(() => undefined)).toBeTypeOf("function");
  });

  it("companions: telemetry relay fails, caller ID is unsupported, cloud sync sets the browser target", async () => {
    const target = bridgeTarget("web", null, webEnv());
    const setBrowserTarget = vi.fn();
    await expect(createTelemetryRelayBridge(target).setTelemetryRelay({})).rejects.toThrow(WEB_ONLY_TEXT);
    expect(await createCallerIdBridge(target).status()).toEqual({ supported: false, active: false, reason: WEB_ONLY_TEXT });
    await createCloudSyncBridge(target, setBrowserTarget).setRemoteSync({ url: "u" });
    expect(setBrowserTarget).toHaveBeenCalledWith({ url: "u" });
    expect(await createNetworkBridge(target).networkStatus()).toBe("unknown");
  });

  it("openExternal opens a new browsing context without opener or referrer", async () => {
    const env = webEnv();
    await createBridge(bridgeTarget("web", null, env), null).openExternal("https://a.test/");
    expect(env.openWindow).toHaveBeenCalledWith("https://a.test/", "_blank", "noopener,noreferrer");
  });

  it("toggleFullscreen leaves full screen when in it and requests it otherwise", async () => {
    const doc = { fullscreenElement: null as unknown, exitFullscreen: vi.fn(async () => {}), documentElement: { requestFullscreen: vi.fn(async () => {}) } };
    const bridge = createBridge(web(), doc);
    expect(await bridge.toggleFullscreen()).toBe(true);
    doc.fullscreenElement = {};
    expect(await bridge.toggleFullscreen()).toBe(false);
    expect(doc.exitFullscreen).toHaveBeenCalledTimes(1);
  });
});

describe("event subscriptions leak listeners", () => {
  it("an unsubscribe before listen resolves leaves no listener", async () => {
    const shell = new FakeShell();
    shell.holdListens = true;
    const fn = vi.fn();
    const off = shellBridge(shell).bridge.onAccountHandoffReturn(fn);
    off();
    shell.completeListens();
    await flush();
    expect(shell.listenerCount("account-handoff-return")).toBe(0);
    shell.emit("account-handoff-return", { a: 1 });
    expect(fn).not.toHaveBeenCalled();
  });

  it("one event reaches one listener with its payload; lan registration calls back with no argument", async () => {
    const shell = new FakeShell();
    const { bridge } = shellBridge(shell);
    const handoff = vi.fn();
    const registration = vi.fn();
    bridge.onAccountHandoffReturn(handoff);
    const off = bridge.onLanRegistrationRequested(registration);
    await flush();
    shell.emit("account-handoff-return", { code: "c" });
    shell.emit("lan-registration-requested", { ignored: true });
    expect(handoff).toHaveBeenCalledExactlyOnceWith({ code: "c" });
    expect(registration).toHaveBeenCalledExactlyOnceWith();
    off();
    expect(shell.listenerCount("lan-registration-requested")).toBe(0);
  });

  it("shell toggleFullscreen reads the window's state and sets the opposite", async () => {
    const shell = new FakeShell().resolve("window.is_fullscreen", true);
    expect(await shellBridge(shell).bridge.toggleFullscreen()).toBe(false);
    expect(shell.argsOf("window.set_fullscreen")).toEqual({ fullscreen: false });
  });
});

describe("runtime kind and device id", () => {
  it("the shell is recognised only with its marker and a complete interface", () => {
    const ipc = new FakeShell();
    expect(runtimeKindOf({ __TEZGARO_SHELL__: true, __TEZGARO_IPC__: ipc })).toBe("shell");
    expect(runtimeKindOf({ __TEZGARO_SHELL__: true })).toBe("web");
    expect(runtimeKindOf({ __TEZGARO_IPC__: ipc })).toBe("web");
    expect(runtimeKindOf({ __TEZGARO_SHELL__: true, __TEZGARO_IPC__: { invoke() {} } })).toBe("web");
  });

  it("a missing or empty device id is made once as device- and a v4 UUID, then kept", () => {
    for (const initial of [{}, { [DEVICE_ID_KEY]: "" }] as Record<string, string>[]) {
      const storage = memoryStorage(initial);
      const id = readOrCreateDeviceId(storage);
      expect(id).toMatch(/^device-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
      expect(readOrCreateDeviceId(storage)).toBe(id);
    }
    expect(readOrCreateDeviceId(memoryStorage({ [DEVICE_ID_KEY]: "device-old" }))).toBe("device-old");
  });

  it("the band gateway override wins, trimmed, and carries no token", async () => {
    const shell = new FakeShell().resolve("band_gateway_connection", { url: "http://127.0.0.1:7700", token: "tk" });
    const target = bridgeTarget("shell", shell, webEnv());
    expect(await effectiveBandGateway(target, () => memoryStorage({ [BAND_URL_KEY]: "  http://band.test  " }))).toEqual({ url: "http://band.test" });
    expect(await effectiveBandGateway(target, () => memoryStorage({ [BAND_URL_KEY]: "  " }))).toEqual({ url: "http://127.0.0.1:7700", token: "tk" });
    const throwing = () => ({ getItem: () => { throw new Error("denied"); }, setItem: () => {} });
    expect(await effectiveBandGateway(target, throwing)).toEqual({ url: "http://127.0.0.1:7700", token: "tk" });
  });
});

describe("a native call never answering leaves a screen waiting for ever", () => {
  class SilentShell extends FakeShell {
    override invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
      this.calls.push({ kind: "invoke", name: command, args });
      return new Promise(() => undefined);
    }
  }

  it("each command's call fails as a time-out once its row's limit has passed, not before", async () => {
    const runtime = manualRuntime();
    installPlatformRuntime(runtime);
    const { bridge } = shellBridge(new SilentShell());
    const outcomes: unknown[] = [];
    void bridge.getPlatform().catch((e: unknown) => outcomes.push(e));
    void bridge.discoverSatellitePeers(2).catch((e: unknown) => outcomes.push(e));
    runtime.advance(COMMAND_ROWS.get_platform!.limitMs - 1);
    await flush();
    expect(outcomes).toEqual([]);
    runtime.advance(1);
    await flush();
    expect(outcomes).toHaveLength(1);
    expect(outcomes[0]).toBeInstanceOf(InfraError);
    expect(outcomes[0]).toMatchObject({ code: "timeout", message: timeLimitText("get_platform", COMMAND_ROWS.get_platform!.limitMs) });
    runtime.advance(COMMAND_ROWS.discover_satellite_peers!.limitMs);
    await flush();
    expect(outcomes).toHaveLength(2);
    expect(runtime.pendingTimers()).toBe(0);
  });

  it("an answered call leaves no timer behind, and a rejection is still normalised", async () => {
    const runtime = manualRuntime();
    installPlatformRuntime(runtime);
    const shell = new FakeShell().resolve("get_platform", "windows").reject("discover_primary_service", { code: "lan_primary_not_found", detail: "yok" });
    const { bridge } = shellBridge(shell);
    expect(await bridge.getPlatform()).toBe("windows");
    await expect(bridge.discoverPrimary()).rejects.toMatchObject({ code: "primary_not_found", message: "yok" });
    expect(runtime.pendingTimers()).toBe(0);
  });

  it("every native command has a row with a limit, and a command the table lacks still gets one", () => {
    expect(Object.keys(COMMAND_ROWS)).toHaveLength(45);
    for (const [command, row] of Object.entries(COMMAND_ROWS)) expect(row.limitMs, command).toBeGreaterThan(0);
    expect(commandRow("constructor")).toBe(UNLISTED_ROW);
  });
});

describe("the bridge calls the native side with an integer it refuses", () => {
  it.each([
    ["generation", "update_lan_hub", { generation: 1.5, deviceId: "d" }, "invalid args `generation` for command `update_lan_hub`: invalid type: floating point `1.5`, expected u64"],
    ["negative u64", "discover_satellite_peers", { timeoutSecs: -1 }, "invalid args `timeoutSecs` for command `discover_satellite_peers`: invalid value: integer `-1`, expected u64"],
    ["u16 past its range", "printer_status", { ip: "127.0.0.1", port: 65536 }, "invalid args `port` for command `printer_status`: invalid value: integer `65536`, expected u16"],
    ["nested in options", "start_primary_service", { options: { generation: 2.25 } }, "invalid args `options` for command `start_primary_service`: invalid type: floating point `2.25`, expected u64"],
    ["past 2^64", "printer_discover", { timeoutMs: 2 ** 64 }, "invalid args `timeoutMs` for command `printer_discover`: invalid type: floating point `18446744073709552000`, expected u64"],
  ])("%s is refused with the argument's name before any call", async (_name, command, args, text) => {
    const shell = new FakeShell();
    const invoke = guardedInvoke(shell);
    const failure: unknown = await invoke("x", command, args).catch((e: unknown) => e);
    expect(failure).toMatchObject({ code: "unknown", message: text });
    expect(shell.calls).toEqual([]);
  });

  it.each([
    ["update_lan_hub", { generation: 2 ** 60, deviceId: "d" }],
    ["inpos_get_orders", { url: "u", token: "t", no: -5, pageNumber: 1 }],
    ["discover_satellite_peers", {}],
    ["discover_satellite_peers", { timeoutSecs: "3" }],
  ])("%s with %j passes to the native side", async (command, args) => {
    const shell = new FakeShell();
    await guardedInvoke(shell)("x", command, args);
    expect(shell.calls.map((c) => c.name)).toEqual([command]);
  });
});
