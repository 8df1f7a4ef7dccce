import { beforeEach, describe, expect, it, vi } from "vitest";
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
  };
}

beforeEach(() => resetLog());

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
    expect(Object.keys(services)).toEqual(["bridge", "update", "deviceId", "runtime"]);
    expect(services.runtime).toBe("web");
    expect(services.deviceId).toMatch(/^device-/);
    expect(h.storage.getItem(DEVICE_ID_KEY)).toBe(services.deviceId);
    expect(await services.bridge.getPlatform()).toBe("web");
    expect(await services.update.check()).toBeNull();
    log.info("hazır");
    expect(h.lines).toContainEqual(["[pos] hazır"]);
    expect(mount).toHaveBeenCalledOnce();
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
