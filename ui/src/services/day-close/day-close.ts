// Closing a business day on the primary: the close event under the exclusive day lock, then a durable job that
// collects the day's archive, writes the end-of-day summary, keeps the archive on the device and in the upload
// queue, and only then clears the cash box. The job is saved after every step, so a crash anywhere resumes.
import { closeBusinessDay, isFrozenOpenCheck, isWorkableOpenCheck, type BusinessDayEvent, type DayContext } from "../../domain/business-day/rules";
import type { BusinessDayState } from "../../domain/business-day/fold";
import type { CheckProjection } from "../../domain/check/projection-types";
import type { CashboxEntry, CategoryRow } from "../../domain/cashbox/cashbox";
import { belongsToBusinessDay } from "../../domain/events/retention";
import {
  buildEndDayDoc,
  DAY_SECTIONS,
  dayTotals,
  endDayId,
  type DayArchive,
  type DayTotals,
} from "../../domain/business-day/day-summary";
import type { CollectionName } from "../../domain/documents/registry";
import type { LegacyDataService } from "../../data/gateway";
import type { BusinessDayLock } from "../business-day";
import type { DeviceArchiveStore } from "./archive-store";
import type { DayArchiveUploadQueue, UploadOutcome } from "./upload-queue";

export const DAY_CLOSE_TEXTS = {
  noReadModel: "Veri katmanı bağlı değil.",
  authorityStop: "Ana kasa iş günü otoritesi doğrulanamadı — kapanış güvenlik nedeniyle durduruldu; tekrar deneyin.",
  jobNotRecorded: "Gün sonu kurtarma kaydı yazılamadı — iş günü kapatılmadı, tekrar deneyin.",
  uncertain: (labels: readonly string[]) =>
    `Sonucu belirsiz ${labels.length} bekleyen ödeme işlemi var (${labels.slice(0, 5).join(", ")}${labels.length > 5 ? ` ve ${labels.length - 5} işlem daha` : ""}) — önce terminal mutabakatını tamamlayın.`,
  frozen: (nos: readonly (string | null)[]) =>
    `kapanmış güne ait ${nos.length} hesap donmuş (${nos.slice(0, 5).map((n) => `#${n ?? "?"}`).join(", ")}); bu hesaplara işlem yapılmaz, gün sonunu engellemez`,
  stillPending: (n: number) => `önceki güne ait ${n} yarım kapanış işi hâlâ beklemede`,
  recoveryFailed: "önceki güne ait yarım kapanış işleri kurtarılamadı",
  unconfirmed: "kapanış olayı kesinleşmedi",
} as const;

/** Each step's failure: the log line and the warning. */
const STEP_FAILURES = {
  collect: ["Gün yedeği hazırlanamadı", "gün yedeği hazırlanamadı"],
  summary: ["Gün sonu özeti yazılamadı", "gün sonu özeti yazılamadı"],
  store: ["Gün yedeği cihaza yazılamadı", "gün yedeği cihaza yazılamadı"],
  enqueue: ["Gün yedeği sunucuya gönderilmek üzere kaydedilemedi", "gün yedeği sunucuya gönderilmek üzere kaydedilemedi"],
  clearCashbox: ["Kasa günlüğü sıfırlanamadı", "kasa günlüğü sıfırlanamadı"],
} as const;
const CASHBOX_KEPT = {
  noArchive: "kasa günlüğü silinmedi: gün yedeği hazırlanamadı",
  notKept: "kasa günlüğü silinmedi: gün yedeği saklanamadı",
} as const;

export interface DayCloseJob extends DayTotals {
  businessDayId: string;
  openedAt: string;
  closedAt: string;
  dataFile: string;
  owner: string;
  /** The staff member who closed the day, as the day's summary names them; a job of an older version has none. */
  closedBy?: string;
  closeConfirmed: boolean;
  archive: DayArchive | null;
  cashboxEntries: CashboxEntry[];
  cashboxIds: string[];
  endDayDoc?: Record<string, unknown>;
  storedOnDevice: boolean;
  enqueuedUpload: boolean;
  cashboxCleared: boolean;
}

export type CloseResult =
  | { ok: true; warning?: string; resumed?: true; upload?: Promise<UploadOutcome> }
  | { ok: false; error: string };

interface JobStore {
  record(kind: "day-close-job", key: string, payload: Record<string, unknown>, createdAt: string): Promise<unknown>;
  attachDetail(kind: "day-close-job", key: string, detail: Record<string, unknown>): Promise<unknown>;
  resolve(kind: "day-close-job", key: string, at: string): Promise<unknown>;
  remove(kind: "day-close-job", key: string): Promise<void>;
  fail(kind: "day-close-job", key: string, error: string): Promise<unknown>;
  listPending(kind: "day-close-job"): Promise<{ idempotencyKey: string; payload: Record<string, unknown> }[]>;
}

type Gateway = Pick<LegacyDataService, "getAllData" | "getOrCreateData">;

export interface DayCloseDeps {
  readModel: () => { businessDayState(): BusinessDayState; checkProjections(): readonly CheckProjection[] } | null;
  /** The state from the primary's authority (refreshed), else the read model, else the fold; throws when the authority cannot be read. */
  authoritativeState: () => Promise<BusinessDayState>;
  lock: () => BusinessDayLock;
  appendDayEvent: (event: BusinessDayEvent) => Promise<unknown>;
  dayEvents: () => Promise<readonly { eventType: string; payload: Record<string, unknown> }[]>;
  gateway: () => Gateway;
  cashbox: { clearAll(ids: readonly string[]): Promise<void>; listEntries(): Promise<CashboxEntry[]>; categoryBreakdownFor(e: readonly CashboxEntry[]): Promise<CategoryRow[]> };
  jobs: JobStore | null;
  device: Pick<DeviceArchiveStore, "write"> | null;
  uploads: Pick<DayArchiveUploadQueue, "enqueue"> | null;
  /**
   * Labels of the day's card charges with no known outcome. The payment terminal's reconciliation answers this
   * (`listPendingChargesForDay`); until it is wired nothing is uncertain.
   */
  uncertainCardPayments: (businessDayId: string) => Promise<readonly string[]>;
  deviceId: string;
  clock: { nowMs(): number; nowIso(): string };
  newOperationId: () => string;
  log: { warn(text: string, failure?: unknown): void };
  /** A test's crash point: called after each saved step. */
  afterStep?: (step: string, job: DayCloseJob) => void;
}

const KIND = "day-close-job" as const;

function usableJob(p: Record<string, unknown>): DayCloseJob | null {
  const ok = ["businessDayId", "openedAt", "dataFile", "owner"].every((k) => typeof p[k] === "string") && Array.isArray(p.cashboxIds);
  return ok ? (p as unknown as DayCloseJob) : null;
}

export class DayClose {
  private running: Promise<CloseResult> | null = null;
  private readonly jobRuns = new Map<string, Promise<CloseResult>>();

  constructor(private readonly d: DayCloseDeps) {}

  /** A close while one runs joins it. `closedBy`: the name of the staff member closing the day. */
  close(role: string | null, closedBy?: string): Promise<CloseResult> {
    if (this.running !== null) return this.running;
    const run = this.closeOnce(role, closedBy).finally(() => (this.running = null));
    this.running = run;
    return run;
  }

  private async closeOnce(role: string | null, closedBy: string | undefined): Promise<CloseResult> {
    const model = this.d.readModel();
    if (model === null) return { ok: false, error: DAY_CLOSE_TEXTS.noReadModel };
    const primaryOrNone = role === null || role === "primary";
    if (primaryOrNone && this.d.jobs !== null) {
      const pending = await this.unfinishedFirst();
      if (pending !== null) return pending;
    }
    let job: DayCloseJob | null = null;
    let collectFailed = false;
    let frozen: CheckProjection[] = [];
    const locked = await this.d.lock().runExclusive(async (): Promise<CloseResult | null> => {
      let state: BusinessDayState;
      try {
        state = await this.d.authoritativeState();
      } catch (e) {
        this.d.log.warn("Gün kapanışı kilidi içinde iş günü otoritesi doğrulanamadı", e);
        return { ok: false, error: DAY_CLOSE_TEXTS.authorityStop };
      }
      const checks = model.checkProjections();
      const ctx = this.dayContext(role);
      if ((role !== null && role !== "primary") || state.status !== "open" || !state.currentBusinessDayId || checks.some((c) => isWorkableOpenCheck(c, state))) {
        const r = await closeBusinessDay(state, checks, ctx);
        return r.ok ? { ok: true } : r;
      }
      const dayId = state.currentBusinessDayId;
      const uncertain = await this.d.uncertainCardPayments(dayId);
      if (uncertain.length > 0) return { ok: false, error: DAY_CLOSE_TEXTS.uncertain(uncertain) };
      const joined = this.jobRuns.get(dayId);
      if (joined) return joined;
      frozen = checks.filter((c) => isFrozenOpenCheck(c, state));
      const dayChecks = checks.filter((c) => c.businessDayId === dayId);
      const now = this.d.clock.nowMs();
      const closedAt = new Date(now).toISOString();
      job = {
        businessDayId: dayId,
        openedAt: state.openedAt ?? "",
        closedAt,
        dataFile: String(now),
        owner: this.d.deviceId,
        ...(closedBy ? { closedBy } : {}),
        closeConfirmed: false,
        archive: null,
        cashboxEntries: [],
        cashboxIds: [],
        ...dayTotals(dayChecks),
        storedOnDevice: false,
        enqueuedUpload: false,
        cashboxCleared: false,
      };
      if (state.openedAt && this.d.jobs !== null) {
        try {
          await this.d.jobs.record(KIND, dayId, { ...job }, closedAt);
        } catch (e) {
          this.d.log.warn("Gün sonu işi kalıcı kaydedilemedi — kapanış başlatılmadı", e);
          return { ok: false, error: DAY_CLOSE_TEXTS.jobNotRecorded };
        }
        this.d.afterStep?.("recorded", job);
      }
      let closed: Awaited<ReturnType<typeof closeBusinessDay>>;
      try {
        closed = await closeBusinessDay(state, checks, { ...ctx, nowIso: () => closedAt });
      } catch (e) {
        await this.discard(dayId);
        throw e;
      }
      if (!closed.ok) {
        await this.discard(dayId);
        return closed;
      }
      if (!state.openedAt) {
        await this.discard(dayId);
        return { ok: true };
      }
      job.closeConfirmed = true;
      try {
        await this.collect(job);
      } catch (e) {
        collectFailed = true;
        this.d.log.warn(STEP_FAILURES.collect[0], e);
      }
      await this.save(job, "confirmed");
      return null;
    });
    if (locked !== null) return locked;
    const started: DayCloseJob = job!;
    const before: string[] = [];
    if (frozen.length > 0) before.push(DAY_CLOSE_TEXTS.frozen(frozen.map((c) => c.checkNo)));
    if (collectFailed) before.push(STEP_FAILURES.collect[1]);
    const result = await this.runJob(started, { resumed: false, collectFailed, warnings: before });
    if (!result.ok) return result;
    // The run's result carries its own warnings; recovery's are added behind them.
    const after: string[] = [];
    try {
      const { stillPending } = await this.recover({ except: started.businessDayId });
      if (stillPending > 0) after.push(DAY_CLOSE_TEXTS.stillPending(stillPending));
    } catch (e) {
      this.d.log.warn("Önceki günlerin bekleyen kapanış işleri kurtarılamadı", e);
      after.push(DAY_CLOSE_TEXTS.recoveryFailed);
    }
    return withWarnings(result, after);
  }

  private dayContext(role: string | null): DayContext {
    return {
      role,
      append: (e) => this.d.appendDayEvent(e),
      nowIso: () => this.d.clock.nowIso(),
      newOperationId: () => this.d.newOperationId(),
      terminalId: this.d.deviceId,
      actorId: this.d.deviceId,
    };
  }

  /** A pending job of an earlier close is finished before anything else; answers its result, or null when none. */
  private async unfinishedFirst(): Promise<CloseResult | null> {
    const jobs = (await this.d.jobs!.listPending(KIND)).map((r) => usableJob(r.payload)).filter((j): j is DayCloseJob => j !== null);
    if (jobs.length === 0) return null;
    let state: BusinessDayState;
    try {
      state = await this.d.authoritativeState();
    } catch (e) {
      this.d.log.warn("Gün kapanışı öncesi iş günü otoritesi doğrulanamadı", e);
      return { ok: false, error: DAY_CLOSE_TEXTS.authorityStop };
    }
    for (const job of jobs) {
      // A job of an earlier day while another day is open is recovered after this close.
      if (state.status === "open" && state.currentBusinessDayId !== job.businessDayId) continue;
      const joined = this.jobRuns.get(job.businessDayId);
      if (joined) return joined;
      if (!job.closeConfirmed) {
        const verdict = await this.verify(job);
        if (verdict === "unknown") return { ok: false, error: DAY_CLOSE_TEXTS.authorityStop };
        if (verdict === "open") {
          await this.discard(job.businessDayId);
          continue;
        }
        job.closeConfirmed = true;
        await this.save(job, "confirmed");
      }
      return this.runJob(job, { resumed: true, collectFailed: false, warnings: [] });
    }
    return null;
  }

  /** Whether an unconfirmed job's close event was stored after all. */
  private async verify(job: DayCloseJob): Promise<"closed" | "open" | "unknown"> {
    const events = await this.d.dayEvents();
    if (events.some((e) => e.eventType === "business_day_closed" && e.payload.targetOpenEventId === job.businessDayId)) return "closed";
    let state: BusinessDayState;
    try {
      state = await this.d.authoritativeState();
    } catch (e) {
      this.d.log.warn("WAL kapanış doğrulamasında iş günü otoritesi okunamadı", e);
      return "unknown";
    }
    // A store that knows no day at all has not received its data yet: nothing to judge by.
    if (state.status === "none") return "unknown";
    if (state.status === "closed" || (state.status === "open" && state.currentBusinessDayId !== job.businessDayId)) return "closed";
    return "open";
  }

  private async discard(dayId: string): Promise<void> {
    if (this.d.jobs === null) return;
    try {
      await this.d.jobs.remove(KIND, dayId);
    } catch (e) {
      try {
        await this.d.jobs.fail(KIND, dayId, DAY_CLOSE_TEXTS.unconfirmed);
      } catch {
        this.d.log.warn("Kesinleşmemiş gün sonu iş kaydı temizlenemedi", e);
      }
    }
  }

  /** Every usable pending job but `except`'s, in the store's order: {resumed, stillPending}. */
  async recover(o: { except?: string } = {}): Promise<{ resumed: number; stillPending: number }> {
    if (this.d.jobs === null) return { resumed: 0, stillPending: 0 };
    const ran: string[] = [];
    for (const record of await this.d.jobs.listPending(KIND)) {
      const job = usableJob(record.payload);
      if (job === null || job.businessDayId === o.except) continue;
      const running = this.jobRuns.get(job.businessDayId);
      if (running) {
        await running;
        continue;
      }
      if (!job.closeConfirmed) {
        const verdict = await this.verify(job);
        if (verdict === "unknown") continue;
        if (verdict === "open") {
          await this.discard(job.businessDayId);
          continue;
        }
        job.closeConfirmed = true;
        await this.save(job, "confirmed");
      }
      await this.runJob(job, { resumed: true, collectFailed: false, warnings: [] });
      ran.push(job.businessDayId);
    }
    const left = new Set(
      (await this.d.jobs.listPending(KIND)).filter((r) => usableJob(r.payload) !== null && r.idempotencyKey !== o.except).map((r) => r.idempotencyKey),
    );
    return { resumed: ran.filter((id) => !left.has(id)).length, stillPending: left.size };
  }

  private async collect(job: DayCloseJob): Promise<void> {
    const gateway = this.d.gateway();
    const checkIds = new Set<string>();
    const events = (await gateway.getAllData("check_events")) as Record<string, unknown>[];
    for (const e of events) if (e.businessDayId === job.businessDayId && typeof e.aggregateId === "string") checkIds.add(e.aggregateId);
    const day = { businessDayId: job.businessDayId, openedAtMs: Date.parse(job.openedAt), closedAtMs: Date.parse(job.closedAt) + 1, checkIds };
    const archive: DayArchive = [];
    for (const c of DAY_SECTIONS) {
      const docs = c === "check_events" ? events : ((await gateway.getAllData(c as CollectionName)) as Record<string, unknown>[]);
      archive.push({ database: c, docs: docs.filter((d) => belongsToBusinessDay(c, d, day)).map((d) => ({ ...d })) });
    }
    archive.push({ database: "reports", docs: ((await gateway.getAllData("reports")) as Record<string, unknown>[]).map((d) => ({ ...d })) });
    const entries = (archive.find((s) => s.database === "cashbox")?.docs ?? []) as unknown as CashboxEntry[];
    job.archive = archive;
    job.cashboxEntries = entries;
    job.cashboxIds = entries.map((e) => e._id);
  }

  private async save(job: DayCloseJob, step: string): Promise<void> {
    if (this.d.jobs !== null) {
      try {
        await this.d.jobs.attachDetail(KIND, job.businessDayId, { ...job });
      } catch (e) {
        this.d.log.warn("Gün sonu iş ilerlemesi kaydedilemedi", e);
      }
    }
    this.d.afterStep?.(step, job);
  }

  private runJob(job: DayCloseJob, o: { resumed: boolean; collectFailed: boolean; warnings: string[] }): Promise<CloseResult> {
    const existing = this.jobRuns.get(job.businessDayId);
    if (existing) return existing;
    const run = this.steps(job, o).finally(() => this.jobRuns.delete(job.businessDayId));
    this.jobRuns.set(job.businessDayId, run);
    return run;
  }

  private async steps(job: DayCloseJob, o: { resumed: boolean; collectFailed: boolean; warnings: string[] }): Promise<CloseResult> {
    const warnings: string[] = [];
    // A step's work alone is guarded: a failed save is the save's own warning, never the step's.
    const attempt = async (step: keyof typeof STEP_FAILURES, work: () => Promise<unknown>): Promise<boolean> => {
      try {
        await work();
        return true;
      } catch (e) {
        this.d.log.warn(STEP_FAILURES[step][0], e);
        warnings.push(STEP_FAILURES[step][1]);
        return false;
      }
    };
    let upload: Promise<UploadOutcome> | undefined;
    const keeps = this.d.device !== null || this.d.uploads !== null;
    // Everything done but the resolve (a crash in between): nothing to collect again.
    const finished = () => job.endDayDoc !== undefined && job.cashboxCleared && (!keeps || job.storedOnDevice || job.enqueuedUpload);
    const kept = () => job.storedOnDevice || job.enqueuedUpload;
    // Once every store there is holds the archive, the job needs its copy no more: later saves stay small.
    const dropWhenKept = () => {
      if ((this.d.device === null || job.storedOnDevice) && (this.d.uploads === null || job.enqueuedUpload)) {
        job.archive = null;
        job.cashboxEntries = [];
      }
    };
    if (job.archive === null && !o.collectFailed && !kept() && !finished()) {
      if (await attempt("collect", () => this.collect(job))) await this.save(job, "collect");
    }
    if (job.archive !== null && job.endDayDoc === undefined) {
      if (await attempt("summary", async () => void (job.endDayDoc = await this.summary(job)))) await this.save(job, "summary");
    }
    if (job.archive !== null && job.endDayDoc !== undefined) {
      const full: DayArchive = [...job.archive, { database: "endday", docs: [job.endDayDoc] }];
      if (!job.storedOnDevice && this.d.device !== null) {
        const device = this.d.device;
        if (await attempt("store", () => device.write(job.dataFile, full))) {
          job.storedOnDevice = true;
          dropWhenKept();
          await this.save(job, "store");
        }
      }
      if (!job.enqueuedUpload && this.d.uploads !== null) {
        const uploads = this.d.uploads;
        const queued = await attempt("enqueue", async () => {
          const r = await uploads.enqueue(job.dataFile, job.businessDayId, full, job.storedOnDevice);
          if (!r.queued) throw new Error(STEP_FAILURES.enqueue[0]);
          upload = r.attempt;
        });
        if (queued) {
          job.enqueuedUpload = true;
          dropWhenKept();
          await this.save(job, "enqueue");
        }
      }
    }
    if (!job.cashboxCleared) {
      if (job.archive === null && !kept()) warnings.push(CASHBOX_KEPT.noArchive);
      // Never before the archive is kept somewhere: also when the summary could not be written.
      else if (keeps && !job.storedOnDevice && !job.enqueuedUpload) warnings.push(CASHBOX_KEPT.notKept);
      else if (job.endDayDoc !== undefined) {
        if (await attempt("clearCashbox", () => this.d.cashbox.clearAll(job.cashboxIds))) {
          job.cashboxCleared = true;
          await this.save(job, "clearCashbox");
        }
      }
    }
    const complete = finished() || (job.archive !== null && job.endDayDoc !== undefined && !keeps);
    if (complete) {
      if (job.archive !== null) {
        job.archive = null;
        job.cashboxEntries = [];
      }
      await this.save(job, "complete");
      if (this.d.jobs !== null) {
        try {
          await this.d.jobs.resolve(KIND, job.businessDayId, this.d.clock.nowIso());
        } catch (e) {
          this.d.log.warn("Gün sonu işi çözümlendi işaretlenemedi", e);
        }
      }
    }
    return withWarnings({ ok: true, ...(o.resumed ? { resumed: true as const } : {}), ...(upload ? { upload } : {}) }, [...o.warnings, ...warnings]);
  }

  private async summary(job: DayCloseJob): Promise<Record<string, unknown>> {
    const entries = job.cashboxEntries.length > 0 ? job.cashboxEntries : await this.d.cashbox.listEntries();
    // The summary names who closed the day; the job keeps the device that runs it.
    const owner = job.closedBy || job.owner;
    const doc = buildEndDayDoc({ ...job, owner, cashboxEntries: entries, cashboxCategories: await this.d.cashbox.categoryBreakdownFor(entries) });
    const stored = await this.d.gateway().getOrCreateData("endday", endDayId(job.businessDayId), doc);
    if (stored === null) throw new Error("Gün sonu özeti kaydedilemedi.");
    return { ...stored };
  }
}

function withWarnings(r: CloseResult, warnings: readonly string[]): CloseResult {
  if (!r.ok || warnings.length === 0) return r;
  const all = [r.warning, ...warnings].filter((w): w is string => typeof w === "string" && w !== "");
  return { ...r, warning: all.join(", ") };
}
