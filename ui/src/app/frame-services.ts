// The services of the register's frame: staff rights, printing and the satellite lock. They read and write
// through the data gateway of the session that is attached at the time; without one, reads fail (and a
// directory that cannot be read grants nothing).
import type { LegacyDataService } from "../data/gateway";
import type { PendingOperationStore } from "../data/outbox";
import type { PrinterClient } from "../infrastructure/devices";
import { userText } from "../infrastructure/errors";
import { canvasRasterize, qrImage } from "../infrastructure/images";
import { LanHubClient } from "../infrastructure/lan-hub";
import { log } from "../infrastructure/log/log";
import { platformRuntime } from "../infrastructure/runtime";
import { PrintService, PrinterAdmin, PrinterSettings, SettingsDocuments, type Rasterizer } from "../services/printing";
import { LockMonitor, type ProbeResult, type WatchedSession } from "../services/satellite-lock";
import { Authorization, StaffProvisioning, StaffSession, UserAccounts, UserGroups, type StaffStore } from "../services/staff";
import { UserFacingError } from "../shared/error-kinds";
import type { Timers } from "../shared/timers";

export const NO_DATA_SESSION_TEXT = "Veri katmanı bağlı değil; personel ve yazıcı kayıtları okunamıyor.";

/** The gateway of the attached data session; the data session sets it on attach and clears it on detach. */
export class GatewaySlot {
  private current: LegacyDataService | null = null;

  use(gateway: LegacyDataService | null): void {
    this.current = gateway;
  }

  get(): LegacyDataService {
    if (this.current === null) throw new UserFacingError(NO_DATA_SESSION_TEXT);
    return this.current;
  }

  /** The slot as a gateway: each call goes to the gateway attached at the time of the call. */
  view(): LegacyDataService {
    return new Proxy(Object.create(null) as LegacyDataService, {
      get: (_t, key) => {
        const g = this.get();
        const v: unknown = Reflect.get(g, key);
        return typeof v === "function" ? (v as (...a: unknown[]) => unknown).bind(g) : v;
      },
    });
  }
}

const STAFF_WRITES: ReadonlySet<PropertyKey> = new Set(["addData", "updateData", "changeData", "removeData"]);

/** The store as the staff writers use it: `settled` runs after each write, whether it succeeded or not. */
export function forgettingWrites(store: StaffStore, settled: () => void): StaffStore {
  return new Proxy(store, {
    get: (target, key) => {
      const v: unknown = Reflect.get(target, key);
      if (typeof v !== "function" || !STAFF_WRITES.has(key)) return v;
      return async (...args: unknown[]) => {
        try {
          return await (v as (...a: unknown[]) => unknown).apply(target, args);
        } finally {
          settled();
        }
      };
    },
  });
}

export function runtimeTimers(): Timers {
  const rt = platformRuntime();
  return { nowMs: () => rt.clock.nowMs(), after: (fn, ms) => rt.scheduler.after(fn, ms), every: (fn, ms) => rt.scheduler.every(fn, ms) };
}

/** One check-in with the primary: its handshake within the probe time-out. */
export async function probePrimary(session: WatchedSession, timeoutMs: number): Promise<ProbeResult> {
  const r = await new LanHubClient({ baseUrl: session.baseUrl, pairingKey: session.pairingKey ?? null, timeoutMs }).handshake();
  if (r.ok) return "ok";
  return r.code === "pairing_rejected" ? "revoked" : "unreachable";
}

export interface FrameServiceDeps {
  printers: PrinterClient;
  pendingOperations: PendingOperationStore;
  networkStatus: () => Promise<string>;
  rasterize?: Rasterizer | null;
}

export function composeFrameServices(d: FrameServiceDeps) {
  const rt = platformRuntime();
  const timers = runtimeTimers();
  const gateways = new GatewaySlot();
  const gateway = gateways.view();
  const nowMs = () => rt.clock.nowMs();
  const warn = (text: string, failure?: unknown) => log.warn(text, failure);

  const staffSession = new StaffSession();
  // A staff write drops the gate's kept read at once, before the read model has heard of it.
  const staffStore = forgettingWrites(gateway, () => authorization.forget());
  const userGroups = new UserGroups(staffStore, nowMs);
  const userAccounts = new UserAccounts(staffStore, userGroups, nowMs);
  const authorization = new Authorization({ listUsers: () => userAccounts.list(), listGroups: () => userGroups.list() }, staffSession);
  const staffProvisioning = new StaffProvisioning(userAccounts, userGroups);

  const settingsDocuments = new SettingsDocuments(gateway, nowMs, warn);
  const printerSettings = new PrinterSettings(settingsDocuments);
  const receiptPrinting = new PrintService({
    printers: d.printers,
    settings: printerSettings,
    pending: d.pendingOperations,
    uuid: () => rt.ids.uuid(),
    clock: rt.clock,
    sleep: (ms) => new Promise((resolve) => rt.scheduler.after(resolve, ms)),
    rasterize: d.rasterize === undefined ? canvasRasterize : d.rasterize,
    qrImage: (text, width) => qrImage(text, width),
    describe: (failure, context) => userText(failure, context),
    warn,
  });
  const printerAdmin = new PrinterAdmin(d.printers, printerSettings);
  const lockMonitor = new LockMonitor({ probe: probePrimary, networkStatus: d.networkStatus, timers });

  return {
    gateways,
    timers,
    staffSession,
    userGroups,
    userAccounts,
    authorization,
    staffProvisioning,
    settingsDocuments,
    printerSettings,
    receiptPrinting,
    printerAdmin,
    lockMonitor,
  };
}
export type FrameServices = ReturnType<typeof composeFrameServices>;
