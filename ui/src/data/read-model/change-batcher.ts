// Collects changes for a short window and hands them over in one batch: the last item per key, in push order.
// A window restarted on each push keeps a burst together; the maximum wait bounds how long the first item waits.
import { platformRuntime, type Cancel } from "../../infrastructure/runtime";

export interface ChangeBatcherOptions<T> {
  windowMs?: number;
  maxWaitMs?: number;
  maxBatch?: number;
  keyOf: (item: T) => string | null | undefined;
  onFlush: (batch: T[]) => void | Promise<void>;
  onError?: (error: unknown) => void;
}

export const BATCHER_OPTIONS_TEXT =
  "ChangeBatcher seçenekleri geçersiz: 0 < windowMs <= maxWaitMs ve pozitif tam sayı maxBatch gerekir.";

export class ChangeBatcher<T> {
  private pending: T[] = [];
  private windowTimer: Cancel | null = null;
  private waitTimer: Cancel | null = null;
  private readonly windowMs: number;
  private readonly maxWaitMs: number;
  private readonly maxBatch: number;
  private flushing: Promise<void> = Promise.resolve();

  constructor(private readonly o: ChangeBatcherOptions<T>) {
    this.windowMs = o.windowMs ?? 16;
    this.maxWaitMs = o.maxWaitMs ?? 100;
    this.maxBatch = o.maxBatch ?? 500;
    const valid =
      Number.isFinite(this.windowMs) && this.windowMs > 0 && this.windowMs <= this.maxWaitMs &&
      Number.isInteger(this.maxBatch) && this.maxBatch > 0;
    if (!valid) throw new Error(BATCHER_OPTIONS_TEXT);
  }

  get pendingCount(): number {
    return this.pending.length;
  }

  push(item: T): void {
    this.pending.push(item);
    if (this.pending.length >= this.maxBatch) {
      void this.flush(false);
      return;
    }
    this.startTimers();
  }

  /** Flushes now; unlike a timer's flush, a failure of the batch's application reaches the caller. */
  flushNow(): Promise<void> {
    return this.flush(true);
  }

  stop(): void {
    this.cancelTimers();
  }

  clear(): void {
    this.cancelTimers();
    this.pending = [];
  }

  private startTimers(): void {
    const after = platformRuntime().scheduler.after;
    this.waitTimer ??= after(() => void this.flush(false), this.maxWaitMs);
    this.windowTimer?.();
    this.windowTimer = after(() => void this.flush(false), this.windowMs);
  }

  private cancelTimers(): void {
    this.windowTimer?.();
    this.waitTimer?.();
    this.windowTimer = null;
    this.waitTimer = null;
  }

  private flush(rethrow: boolean): Promise<void> {
    // Batches are applied one after another, never two at once.
    const run = this.flushing.then(() => this.flushOnce(rethrow));
    this.flushing = run.catch(() => undefined);
    return run;
  }

  private async flushOnce(rethrow: boolean): Promise<void> {
    const taken = this.pending;
    this.pending = [];
    this.cancelTimers();
    if (taken.length === 0) return;
    const batch = lastPerKey(taken, this.o.keyOf);
    try {
      await this.o.onFlush(batch);
    } catch (error) {
      // Nothing is lost: the batch goes back before whatever came meanwhile and is tried again.
      this.pending = [...taken, ...this.pending];
      this.o.onError?.(error);
      this.startTimers();
      if (rethrow) throw error;
    }
  }
}

function lastPerKey<T>(items: readonly T[], keyOf: (item: T) => string | null | undefined): T[] {
  const lastIndex = new Map<string, number>();
  items.forEach((item, i) => {
    const key = keyOf(item);
    if (key !== null && key !== undefined) lastIndex.set(key, i);
  });
  return items.filter((item, i) => {
    const key = keyOf(item);
    return key === null || key === undefined || lastIndex.get(key) === i;
  });
}
