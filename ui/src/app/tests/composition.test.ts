import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { GUARDED_OPERATIONS, withActionGuard } from "../../services/action-guard/action-guard";
import { DEVICE_ID_KEY } from "../../infrastructure/bridge/device-id";
import { SatelliteLockedError, SATELLITE_LOCK_TEXTS } from "../../shared/error-kinds";
import { log, logSnapshot, resetLog } from "../../infrastructure/log/log";
import { manualRuntime } from "../../infrastructure/runtime/manual-runtime";
import { FakeShell } from "../../testing/fake-shell";
import { fallibleStorage } from "../../infrastructure/host";
import { composeServices, type HostEnvironment } from "../composition-root";
import { ROOT_MISSING_TEXT, start } from "../start";
import { APP_VERSION } from "../version";
import packageJson from "../../../package.json";
import { IDBFactory } from "fake-indexeddb";
import { MemoryPouch } from "../../testing/pouch-fixtures";
import { setErrorReporter, reportSwallowed } from "../../infrastructure/errors";
import type { IdbFactory } from "../../infrastructure/secure-storage";
import { cloudSyncTarget, openRegistry } from "../../infrastructure/pouchdb";
import { projectChanges } from "../../data/projection";
import { memoryStorage } from "../../testing/pouch-fixtures";
import { COLLECTION_FIXTURES } from "../../testing/collection-fixtures";

function host(globals: object = {}, userAgent = "Mozilla/5.0 (X11; Linux x86_64)"): HostEnvironment & { lines: unknown[][] } {
  const data = new Map<string, string>();
  const lines: unknown[][] = [];
  const record = (...a: unknown[]) => void lines.push(a);
  return {
    lines,
    globals,
    storage: { getItem: (k) => data.get(k) ?? null, setItem: (k, v) => void data.set(k, v) },
    console: { debug: record, info: record, warn: record, error: record },
    events: { addEventListener: () => {} },
    document: null,
    userAgent,
    openWindow: vi.fn(),
    reload: vi.fn(),
    runtime: manualRuntime(),
    localDatabases: { pouch: MemoryPouch, adapter: "memory" },
    indexedDB: () => idb as unknown as IdbFactory,
    platformBase: "http://127.0.0.1:9/v1",
  };
}

let idb = new IDBFactory();
beforeEach(() => {
  resetLog();
  idb = new IDBFactory();
});
afterEach(() => setErrorReporter(null));

describe("start-up builds the wrong register", () => {
  it("a page without #app stops with the root text before anything is built", () => {
    const mount = vi.fn();
    expect(() => start({ getElementById: () => null }, host(), mount)).toThrow(ROOT_MISSING_TEXT);
    expect(mount).not.toHaveBeenCalled();
  });

  it("a browser page gets the web bridge and updater, a device id, and the console logger", async () => {
    const h = host();
    const mount = vi.fn();
    const { services } = start({ getElementById: () => ({}) }, h, mount);
    expect(Object.keys(services)).toEqual(["bridge", "update", "startErrorTelemetry", "operations", "outbox", "kitchenPairing", "diagnosticsReport", "legacy", "pendingOperations", "readModel", "deviceId", "runtime", "staffSession", "userAccounts", "userGroups", "staffProvisioning", "authorization", "settingsDocuments", "receiptPrinting", "printerAdmin", "lockMonitor", "deviceEnrollment", "deviceRole", "satelliteRegistration", "tenantIsolation", "internetReachability", "satelliteHeartbeat", "cloudSync", "accountHandoff", "updateUi", "orderEntry", "lineAction", "tableTransfer", "checkReopen", "checkout", "paymentReversal", "floors", "tablesCrud", "ensureSystemTables", "categories", "products", "recipes", "customers", "stockCategories", "stocks", "stockReceipts", "stockConsumption", "generalSettings", "cashbox", "cashboxCategories", "reports", "counterProjection", "dayClose", "dayArchive", "dayArchiveUpload", "businessDay", "narration", "setTerminalReconciliation", "recoverDayCloses", "kitchenDispatch", "marketplaceOrders", "marketplaceFlow", "marketplaceAvailability", "menuOrders", "staffNotifications",
      "terminalSettings", "terminalCharge", "terminalReconciliation", "bandBridge", "terminal", "resetGuard", "relayElection", "callerId"]);
    expect(services.runtime).toBe("web");
    expect(services.deviceId).toMatch(/^device-/);
    expect(h.storage.getItem(DEVICE_ID_KEY)).toBe(services.deviceId);
    expect(await services.bridge.getPlatform()).toBe("web");
    expect(await services.update.check()).toBeNull();
    log.info("hazır");
    expect(h.lines).toContainEqual(["[pos] hazır"]);
    expect(mount).toHaveBeenCalledOnce();
  });

  it("the service worker is registered in a browser only, and reloads only when the mounted root says it is safe", async () => {
    const registered: string[] = [];
    let changed = () => {};
    const pwa = (reloads: string[]) => ({
      serviceWorker: {
        controller: {},
        register: (url: string) => (registered.push(url), new Promise<never>(() => {})),
        addEventListener: (_t: "controllerchange", fn: () => void) => void (changed = fn),
      },
      hidden: () => true,
      online: () => true,
      onVisibilityChange: () => {},
      reload: () => void reloads.push("reload"),
    });
    let safe = false;
    const reloads: string[] = [];
    start({ getElementById: () => ({}) }, host(), () => ({ reloadSafe: () => safe }), { pwa: pwa(reloads) });
    expect(registered).toEqual(["/sw.js"]);
    changed();
    expect(reloads, "the root refuses").toEqual([]);
    safe = true;
    changed();
    expect(reloads).toEqual(["reload"]);

    const shell = new FakeShell();
    start({ getElementById: () => ({}) }, host({ __TEZGARO_SHELL__: true, __TEZGARO_IPC__: shell }), undefined, { pwa: pwa([]) });
    expect(registered, "the desktop shell serves the files itself").toEqual(["/sw.js"]);
  });

  it("a local storage that throws on every use ends no start-up: the id lives for the session, the failure is logged", () => {
    // As the window's storage getter throws where the page may not have storage.
    const storageGetter = (): never => {
      throw new Error("SecurityError: The operation is insecure.");
    };
    const h = { ...host(), storage: fallibleStorage(storageGetter) };
    const { services } = start({ getElementById: () => ({}) }, h);
    expect(services.deviceId).toMatch(/^device-[0-9a-f-]{36}$/);
    expect(h.storage.getItem(DEVICE_ID_KEY)).toBe(services.deviceId);
    expect(logSnapshot().map((e) => e.message)).toEqual([
      expect.stringContaining("[storage] yerel depolama kullanılamıyor; değerler bu oturumluk bellekte Error: SecurityError"),
    ]);
    const throwing = { getItem: () => { throw new Error("kapalı"); }, setItem: () => { throw new Error("kapalı"); } };
    expect(composeServices("web", { ...host(), storage: throwing }).services.deviceId).toMatch(/^device-/);
  });

  it("the shell page reaches the native side and picks the updater by user agent", async () => {
    const shell = new FakeShell().resolve("get_platform", "windows").resolve("mobile_update_check", { version: "9.0.0" });
    const globals = { __TEZGARO_SHELL__: true, __TEZGARO_IPC__: shell };
    const desktop = composeServices("shell", host(globals));
    expect(await desktop.services.bridge.getPlatform()).toBe("windows");
    expect(shell.calls[0]?.name).toBe("dev_console_enabled");
    const android = composeServices("shell", host(globals, "Mozilla/5.0 (Linux; Android 14)"));
    expect(await android.services.update.check()).toMatchObject({ version: "9.0.0", manualInstall: false });
  });

  it("the secure storage takes its key from the native side, and the outbox stores are ready", async () => {
    const key = "0123456789abcdef".repeat(4);
    const shell = new FakeShell().resolve("get_secure_storage_key", key);
    const globals = { __TEZGARO_SHELL__: true, __TEZGARO_IPC__: shell };
    const first = composeServices("shell", host(globals));
    expect(await first.secure.write("lan_satellite_pairing_key", "pk-composed-1")).toBe(true);
    expect(shell.calls.filter((c) => c.name === "get_secure_storage_key")).toHaveLength(1);
    // A reload: a new composition over the same storage and key.
    expect(await composeServices("shell", host(globals)).secure.read("lan_satellite_pairing_key")).toBe("pk-composed-1");
    shell.resolve("get_secure_storage_key", "fedcba9876543210".repeat(4));
    expect(await composeServices("shell", host(globals)).secure.read("lan_satellite_pairing_key")).toBeNull();
    expect(await first.services.operations.counts()).toEqual({ pending: 0, sent: 0, failed: 0 });
    await first.outboxDb.destroy();
  });

  it("a shell session's local data: live sync projects with the local projection; a settings-only master comes back from the backups folder", async () => {
    const { _rev, ...table } = COLLECTION_FIXTURES.tables!.doc;
    const shell = new FakeShell()
      .resolve("fs.exists", true)
      .resolve("fs.read_text_file", JSON.stringify({ database: "alldata", docs: [table] }));
    const { localData } = composeServices("shell", host({ __TEZGARO_SHELL__: true, __TEZGARO_IPC__: shell }));
    expect(localData.project).toBe(projectChanges);
    expect(localData.watchConflicts).toBeNull();
    const registry = openRegistry({ deviceId: "d", tenantId: () => "store-1" }, memoryStorage());
    const { _rev: _s, ...setting } = COLLECTION_FIXTURES.settings!.doc;
    await registry.master.put({ ...setting, _id: "se1" });
    expect(await localData.bootstrap(registry)).toMatchObject({ status: "restored-from-backup", docsRestored: 1 });
    expect(shell.calls.find((c) => c.name === "fs.read_text_file")?.args).toEqual({ path: "auto-backup.json" });
    await localData.backup(registry);
    expect(JSON.parse(String(shell.calls.find((c) => c.name === "fs.write_text_file")?.args?.contents)).docs).toHaveLength(1);
    await registry.destroyAll();
  });

  it("in a browser the cloud-sync bridge sets the local data layer's target, under its rules", async () => {
    const { cloudSyncBridge } = composeServices("web", host());
    await expect(cloudSyncBridge.setRemoteSync({ url: "http://192.168.1.5:5984/x", token: "tok-123456" })).rejects.toThrow("Uzak senkron adresi https olmalı.");
    expect(cloudSyncTarget()).toBeNull();
    await cloudSyncBridge.setRemoteSync({ url: "https://cloud.example/db/", token: "tok-123456" });
    expect(cloudSyncTarget()).toEqual({ url: "https://cloud.example/db", token: "tok-123456" });
    await cloudSyncBridge.setRemoteSync(null);
    expect(cloudSyncTarget()).toBeNull();
  });

  it("start-up starts error telemetry: a swallowed failure is reported", () => {
    const h = host();
    const { services } = start({ getElementById: () => ({}) }, h);
    expect(typeof services.startErrorTelemetry).toBe("function");
    const sent = vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response(null, { status: 202 }));
    try {
      reportSwallowed("lan.body_parse", new Error("bozuk"));
      expect(sent).toHaveBeenCalledOnce();
      const [url, init] = sent.mock.calls[0]!;
      expect(url).toBe("http://127.0.0.1:9/v1/telemetry/errors");
      expect(JSON.parse(String(init?.body))).toMatchObject({ surface: "pos", kind: "error", release: "0.1.19" });
    } finally {
      sent.mockRestore();
    }
  });

  it("a satellite without a relay sends no error report; a primary does", async () => {
    const shell = new FakeShell().resolve("get_secure_storage_key", "0123456789abcdef".repeat(4));
    const globals = { __TEZGARO_SHELL__: true, __TEZGARO_IPC__: shell };
    const sent = vi.spyOn(globalThis, "fetch").mockResolvedValue(new Response(null, { status: 202 }));
    try {
      // The role as the device stores it: its JSON record.
      for (const [role, record] of [["secondary", { role: "secondary" }], ["primary", { role: "primary", exposeLan: false }]] as const) {
        const first = composeServices("shell", host(globals));
        await first.secure.write("device_role", JSON.stringify(record));
        const { services, secure } = composeServices("shell", host(globals));
        await secure.read("device_role");
        await new Promise((r) => setTimeout(r, 0));
        services.startErrorTelemetry();
        reportSwallowed("lan.body_parse", new Error(`bozuk ${role}`));
      }
      expect(sent.mock.calls.map(([, init]) => JSON.parse(String(init?.body)).message)).toEqual([
        "PosSwallowedError: lan.body_parse: Error: bozuk primary",
      ]);
    } finally {
      sent.mockRestore();
    }
  });

  it("the version is the package's", () => {
    expect(APP_VERSION).toBe(packageJson.version);
    expect(APP_VERSION).toBe("0.1.19");
  });
});

describe("the action guard lets a locked satellite write", () => {
  const services = () => ({
    checkout: { recordPayment: vi.fn(async () => "paid"), quote: vi.fn(() => 5) },
    floors: { list: vi.fn(async () => []) },
  });

  it("a guarded operation on a locked satellite fails without running; others still run", async () => {
    const s = services();
    const guarded = withActionGuard(s, {
      assertUnlocked: () => {
        throw new SatelliteLockedError("revoked");
      },
    });
    await expect(guarded.checkout.recordPayment()).rejects.toThrow(SATELLITE_LOCK_TEXTS.revoked);
    expect(s.checkout.recordPayment).not.toHaveBeenCalled();
    expect(guarded.checkout.quote()).toBe(5);
    expect(await guarded.floors.list()).toEqual([]);
  });

  it("unlocked, the guarded operation runs with its arguments and its own this", async () => {
    const member = {
      total: 7,
      async closeCheck(this: { total: number }, n: number) {
        return this.total + n;
      },
    };
    const guarded = withActionGuard({ checkout: member }, { assertUnlocked: () => {} });
    expect(await guarded.checkout.closeCheck(3)).toBe(10);
    expect(logSnapshot()).toEqual([]);
  });

  it("the same guarded operation read twice is the same function, so a listener can be removed by identity", () => {
    const member = { onPaid: () => "x", recordPayment: async () => "paid" };
    const guarded = withActionGuard({ checkout: member }, { assertUnlocked: () => {} });
    expect(guarded.checkout.recordPayment).toBe(guarded.checkout.recordPayment);
    const replaced = async () => "again";
    member.recordPayment = replaced;
    expect(guarded.checkout.recordPayment).not.toBe(replaced);
    expect(guarded.checkout.recordPayment).toBe(guarded.checkout.recordPayment);
  });

  it("the guarded operations are exactly these", () => {
    expect(GUARDED_OPERATIONS).toEqual({
      orderEntry: ["confirmOrder"],
      kitchenDispatch: ["requestResend"],
      lineAction: ["voidLine", "giftLine"],
      tableTransfer: ["moveTable"],
      checkReopen: ["reopenCheck"],
      menuOrders: ["approveOrder", "cancelOrder", "closeAsCash", "printPaymentReceipt"],
      staffNotifications: ["resolveWaiterCall", "acknowledgeWaiterCall", "dismissNotification", "resolveCancellationRequest"],
      marketplaceFlow: ["run"],
      checkout: ["recordPayment", "recordTicketClosed", "recordCheckPayment", "closeCheck", "discardEmptyCheck"],
      paymentReversal: ["reversePayment"],
      terminalCharge: ["charge"],
      cashbox: ["addEntry", "reverseEntry"],
      receiptPrinting: [
        "printCheck",
        "printQRCode",
        "printPartialPayment",
        "printCancel",
        "printOrder",
        "printEndDay",
        "autoPrintPayment",
        "autoPrintPartialPayment",
        "kickCashDrawer",
      ],
      authorization: ["signIn", "runWithPin"],
    });
  });
});
