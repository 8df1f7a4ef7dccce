// The business day's services over the local data layer: the cash box, the report counters and their projector,
// the day close with its archive and upload queue, the business day's open and close, and the narration.
import type { createLocalDataLayer } from "../services/data-session";
import type { PendingOperationStore } from "../data/outbox";
import { Cashbox, CashboxCategories } from "../services/cashbox";
import { CounterProjection, ReportService } from "../services/report-counters";
import {
  BusinessDayService,
  DayArchiveUploadQueue,
  DayClose,
  DeviceArchiveStore,
  readerWithFallback,
  type ArchiveRead,
  type BackupTexts,
  type DayArchiveReader,
} from "../services/day-close";
import { Narration } from "../services/narration";
import { DayArchiveClient, type DeviceCredentials } from "../infrastructure/platform-client";
import { log } from "../infrastructure/log/log";
import { platformRuntime } from "../infrastructure/runtime";
import type { CheckEvent } from "../domain/events/check-events";

type LocalDataLayer = ReturnType<typeof createLocalDataLayer>;

export interface TerminalReconciliationSeam {
  listPendingChargesForDay(businessDayId: string): Promise<readonly string[]> | readonly string[];
}

export interface BusinessDayServiceDeps {
  kind: "shell" | "web";
  legacy: LocalDataLayer;
  deviceId: string;
  pendingOperations: PendingOperationStore;
  backups: BackupTexts;
  platformBase: string;
  credentials: DeviceCredentials;
  /** Calls `fn` when the platform enrolment turns active (and once at start when it already is). */
  onEnrolmentActive: (fn: () => void) => void;
  isSatellite: () => Promise<boolean>;
  /** The catalogue's stock consumption, deducted as the open day's units sold change. */
  stock?: () => { applyOpenDay(businessDayId: string, unitsByProduct: ReadonlyMap<string, number>): Promise<unknown> } | null;
}

export function composeBusinessDayServices(d: BusinessDayServiceDeps) {
  const rt = platformRuntime();
  const legacy = d.legacy;
  const logger = { warn: (text: string, failure?: unknown) => log.warn(text, failure) };
  const layer = () => legacy.readModelLayer;
  const { openDayId, state: currentState } = legacy.openDay;

  const cashboxCategories = new CashboxCategories({ gateway: () => legacy.data, nowMs: () => rt.clock.nowMs() });
  const cashbox = new Cashbox({
    gateway: () => legacy.data,
    lock: () => legacy.businessDayWriteLock,
    openDayId,
    todaySalesKurus: async () => {
      const day = await openDayId();
      if (day === null) return 0;
      return (layer()?.checkProjections().get() ?? []).filter((c) => c.businessDayId === day).reduce((sum, c) => sum + c.paymentTotalKurus, 0);
    },
    categories: () => cashboxCategories.list(),
    nowMs: () => rt.clock.nowMs(),
    log: logger,
  });

  // Counters are written where the projection runs: a browser primary. On the desktop the native worker counts.
  const writer = () => d.kind === "web" && legacy.sessionRole() !== "secondary";
  const reports = new ReportService({ gateway: () => legacy.data, writer, nowMs: () => rt.clock.nowMs() });
  const counterProjection = new CounterProjection({
    reports,
    eventsOf: (checkId) => legacy.checkEvents.listForAggregate(checkId) as Promise<CheckEvent[]>,
    ...(d.stock ? { stock: d.stock } : {}),
    log: logger,
  });
  if (d.kind === "web") {
    let unfollow: (() => void) | null = null;
    legacy.activeReadModel.subscribe((l) => {
      unfollow?.();
      unfollow = null;
      if (l === null) return;
      const push = () => {
        if (!writer()) return;
        const state = l.businessDayState().get();
        const tables = new Map((l.cache("tables")?.get() ?? []).map((t) => [t._id, typeof t.name === "string" ? t.name : t._id]));
        void counterProjection.dispatch({ businessDayId: state.status === "open" ? state.currentBusinessDayId : null, projections: l.checkProjections().get(), tables });
      };
      const a = l.checkProjections().subscribe(push);
      const b = l.businessDayState().subscribe(push);
      unfollow = () => (a(), b());
    });
  }

  const device = d.kind === "shell" ? new DeviceArchiveStore(d.backups) : null;
  const platformArchives = new DayArchiveClient(d.platformBase, d.credentials);
  const platformReader: DayArchiveReader = {
    async read(_name, businessDayId): Promise<ArchiveRead> {
      if (businessDayId === undefined) return { kind: "not-found" };
      const r = await platformArchives.read(businessDayId);
      if (r.kind === "ok") return { kind: "ok", archive: r.value };
      if (r.kind === "not-found" || r.kind === "offline") return { kind: r.kind };
      return { kind: "error", cause: "cause" in r ? r.cause : new Error(r.kind) };
    },
  };
  const dayArchive = device === null ? platformReader : readerWithFallback(device, platformReader);
  const dayArchiveUpload = new DayArchiveUploadQueue({
    pending: d.pendingOperations,
    uploader: () => platformArchives,
    device,
    nowIso: () => rt.clock.nowIso(),
    log: logger,
  });
  // Satellites never upload archives; a failure of that test counts as not skipped.
  d.onEnrolmentActive(() => {
    void d
      .isSatellite()
      .catch((e) => (log.warn("archive.skip_check", e), false))
      .then((satellite) => (satellite ? undefined : dayArchiveUpload.retryPending()))
      .catch((e) => log.warn("Bekleyen gün yedekleri denenemedi", e));
  });

  // The payment terminal's reconciliation names the day's card charges with no known outcome; it joins here.
  let reconciliation: TerminalReconciliationSeam | null = null;
  const dayClose = new DayClose({
    readModel: () => {
      const l = layer();
      return l === null ? null : { businessDayState: () => l.businessDayState().get(), checkProjections: () => l.checkProjections().get() };
    },
    authoritativeState: async () => {
      await legacy.refreshBusinessDayAuthority();
      return currentState();
    },
    lock: () => legacy.businessDayWriteLock,
    appendDayEvent: (e) => legacy.businessDayEvents.append(e),
    dayEvents: () => legacy.businessDayEvents.listAll(),
    gateway: () => legacy.data,
    cashbox,
    jobs: d.pendingOperations,
    device,
    uploads: dayArchiveUpload,
    uncertainCardPayments: async (day) => (reconciliation === null ? [] : await reconciliation.listPendingChargesForDay(day)),
    deviceId: d.deviceId,
    clock: rt.clock,
    newOperationId: () => rt.ids.uuid(),
    log: logger,
  });
  const businessDay = new BusinessDayService({
    readModel: () => layer()?.businessDayState() ? { businessDayState: () => layer()!.businessDayState().get() } : null,
    refreshAuthority: () => legacy.refreshBusinessDayAuthority(),
    currentState,
    appendDayEvent: (e) => legacy.businessDayEvents.append(e),
    dayClose: () => dayClose,
    reports,
    compactMaster: () => legacy.compactMaster(),
    deviceId: d.deviceId,
    nowIso: () => rt.clock.nowIso(),
    newOperationId: () => rt.ids.uuid(),
    log: logger,
  });
  const narration = new Narration({ checkEvents: () => legacy.checkEvents, gateway: () => legacy.data, log: logger });
  return {
    cashbox,
    cashboxCategories,
    reports,
    counterProjection,
    dayClose,
    dayArchive,
    dayArchiveUpload,
    businessDay,
    narration,
    /** Where the payment terminal's reconciliation is wired in. */
    setTerminalReconciliation: (r: TerminalReconciliationSeam | null) => void (reconciliation = r),
    /** Unfinished closes of earlier runs, at start. */
    recoverDayCloses: () => dayClose.recover().catch((e) => log.warn("Bekleyen gün sonu işi sürdürülemedi", e)),
  };
}
export type BusinessDayServices = ReturnType<typeof composeBusinessDayServices>;
