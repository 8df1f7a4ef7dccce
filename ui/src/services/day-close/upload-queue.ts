// Day archives waiting for the platform, one pending record per archive name. Uploads run one at a time in call
// order; the first "unauthorized" ends a retry round, since every later upload would be refused the same way.
import type { DayArchive } from "../../domain/business-day/day-summary";
import type { DayArchiveReader } from "./archive-store";

export type UploadOutcome = "uploaded" | "queued" | "unauthorized" | "rejected" | "unqueued";

export type PlatformUpload =
  | { kind: "ok"; cleanupPending?: true }
  | { kind: "unauthorized" }
  | { kind: "offline" }
  | { kind: "error"; cause: unknown; retryable: boolean };

export interface ArchiveUploader {
  upload(businessDayId: string, archive: DayArchive): Promise<PlatformUpload>;
}

interface PendingRecord {
  idempotencyKey: string;
  payload: Record<string, unknown>;
}

export interface UploadPendingStore {
  record(kind: "day-archive-upload", key: string, payload: Record<string, unknown>, createdAt: string): Promise<unknown>;
  remove(kind: "day-archive-upload", key: string): Promise<void>;
  fail(kind: "day-archive-upload", key: string, error: string): Promise<unknown>;
  listPending(kind: "day-archive-upload"): Promise<PendingRecord[]>;
}

export interface UploadQueueDeps {
  pending: UploadPendingStore;
  uploader: () => ArchiveUploader | null;
  /** The device's archives; records of archives kept there carry no copy. */
  device: DayArchiveReader | null;
  nowIso: () => string;
  log: { warn(text: string, failure?: unknown): void };
}

export interface RoundCounts {
  uploaded: number;
  queued: number;
  rejected: number;
  unauthorized: number;
}

const KIND = "day-archive-upload" as const;
const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export class DayArchiveUploadQueue {
  private chain: Promise<unknown> = Promise.resolve();
  private readonly inProgress = new Set<string>();

  constructor(private readonly d: UploadQueueDeps) {}

  private serial<T>(fn: () => Promise<T>): Promise<T> {
    const run = this.chain.then(fn, fn);
    this.chain = run.catch(() => undefined);
    return run;
  }

  async enqueue(name: string, businessDayId: string, archive: DayArchive, storedOnDevice: boolean): Promise<{ queued: boolean; attempt: Promise<UploadOutcome> }> {
    const keepCopy = !(storedOnDevice && this.d.device !== null);
    try {
      await this.d.pending.record(KIND, name, { dataFile: name, businessDayId, ...(keepCopy ? { archive } : {}) }, this.d.nowIso());
    } catch (e) {
      this.d.log.warn("Gün yedeği yerel kuyruğa yazılamadı", e);
      return { queued: false, attempt: Promise.resolve("unqueued") };
    }
    const attempt = this.serial(() => this.uploadOne(name, businessDayId, archive, true)).then(async (outcome) => {
      if (outcome !== "unauthorized") await this.retryPending().catch((e) => this.d.log.warn("Bekleyen gün yedekleri denenemedi", e));
      return outcome;
    });
    return { queued: true, attempt };
  }

  /** Each pending upload once, in order; the first unauthorized answer ends the round. */
  retryPending(): Promise<RoundCounts> {
    return this.serial(async () => {
      const counts: RoundCounts = { uploaded: 0, queued: 0, rejected: 0, unauthorized: 0 };
      for (const record of await this.d.pending.listPending(KIND)) {
        const name = record.idempotencyKey;
        if (this.inProgress.has(name)) continue;
        let outcome: UploadOutcome;
        try {
          outcome = await this.retryOne(name, record.payload);
        } catch (e) {
          this.d.log.warn("Bekleyen gün yedeği denenemedi", e);
          outcome = "queued";
        }
        if (outcome === "uploaded") counts.uploaded++;
        else if (outcome === "rejected") counts.rejected++;
        else if (outcome === "unauthorized") {
          counts.unauthorized++;
          break;
        } else counts.queued++;
      }
      return counts;
    });
  }

  private async retryOne(name: string, payload: Record<string, unknown>): Promise<UploadOutcome> {
    const businessDayId = payload.businessDayId;
    if (payload.dataFile !== name || typeof businessDayId !== "string") return this.drop(name, "bekleyen kayıt biçimi bozuk");
    if (Array.isArray(payload.archive)) return this.uploadOne(name, businessDayId, payload.archive as DayArchive, true);
    if (this.d.device === null) return this.drop(name, "cihaz yedeği okunamıyor");
    const read = await this.d.device.read(name, businessDayId);
    if (read.kind === "not-found") return this.drop(name, "cihaz yedeği bulunamadı");
    if (read.kind !== "ok") {
      if (read.kind === "error") this.d.log.warn("Gün yedeği cihazdan okunamadı", read.cause);
      return "queued";
    }
    return this.uploadOne(name, businessDayId, read.archive, true);
  }

  private async drop(name: string, reason: string): Promise<UploadOutcome> {
    await this.update(() => this.d.pending.fail(KIND, name, reason));
    return "rejected";
  }

  private async update(fn: () => Promise<unknown>): Promise<void> {
    try {
      await fn();
    } catch (e) {
      this.d.log.warn("Gün yedeği kuyruk kaydı güncellenemedi", e);
    }
  }

  private async uploadOne(name: string, businessDayId: string, archive: DayArchive, recorded: boolean): Promise<UploadOutcome> {
    const uploader = this.d.uploader();
    if (uploader === null) return "queued";
    this.inProgress.add(name);
    try {
      const r = await uploader.upload(businessDayId, archive);
      switch (r.kind) {
        case "ok":
          if (r.cleanupPending !== true) await this.update(() => this.d.pending.remove(KIND, name));
          return "uploaded";
        case "offline":
          return "queued";
        case "unauthorized":
          return "unauthorized";
        case "error":
          this.d.log.warn("Gün yedeği sunucuya yüklenemedi", r.cause);
          if (r.retryable || !recorded) return "queued";
          await this.update(() => this.d.pending.fail(KIND, name, errorText(r.cause)));
          return "rejected";
      }
    } finally {
      this.inProgress.delete(name);
    }
  }
}
