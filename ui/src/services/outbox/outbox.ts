// Delivery of the recorded operations to the primary, each by its id so that a delivery repeated after a lost
// answer finds the document there and counts as sent. Rounds never overlap: a second caller shares the first.
import type { OperationDoc } from "../../data/outbox";
import type { Cancel, Timers } from "../../shared/timers";
import type { OperationStorePort } from "./operations";

export type Delivery = { ok: true; alreadyExisted: boolean } | { ok: false; error: string; retryable?: boolean };
/** The hub as the outbox delivers to it. */
export interface OutboxUpstream {
  putOperation(document: OperationDoc): Promise<Delivery>;
}
export interface FlushResult {
  attempted: number;
  sent: number;
  failed: number;
  poisoned: number;
}

/** An operation tried this often is never tried again: it stays failed for someone to look at. */
export const POISON_ATTEMPTS = 20;
export const AUTO_FLUSH_MS = 5_000;

export interface OutboxDeps {
  store: OperationStorePort;
  nowIso: () => string;
  timers: Timers;
  /** A failure the auto-flush survives, reported under its site. */
  reportSwallowed: (site: "outbox.auto_flush", failure: unknown) => void;
}

const byCreatedAt = (a: OperationDoc, b: OperationDoc) => (a.createdAt < b.createdAt ? -1 : a.createdAt > b.createdAt ? 1 : 0);
const text = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class Outbox {
  private running: Promise<FlushResult> | null = null;

  constructor(private readonly d: OutboxDeps) {}

  flush(upstream: OutboxUpstream): Promise<FlushResult> {
    if (this.running) return this.running;
    const round = this.round(upstream).finally(() => {
      if (this.running === round) this.running = null;
    });
    this.running = round;
    return round;
  }

  private async round(upstream: OutboxUpstream): Promise<FlushResult> {
    const [pending, failed] = await Promise.all([this.d.store.listByStatus("pending"), this.d.store.listByStatus("failed")]);
    const result: FlushResult = { attempted: 0, sent: 0, failed: 0, poisoned: 0 };
    for (const op of [...pending, ...failed].sort(byCreatedAt)) {
      if ((op.outbox?.attempts ?? 0) >= POISON_ATTEMPTS) {
        result.poisoned++;
        continue;
      }
      result.attempted++;
      let delivery: Delivery;
      try {
        delivery = await upstream.putOperation(op);
      } catch (e) {
        delivery = { ok: false, error: text(e) };
      }
      if (delivery.ok) {
        await this.d.store.markSent(op.operationId, this.d.nowIso());
        result.sent++;
        continue;
      }
      await this.d.store.markFailed(op.operationId, delivery.error);
      result.failed++;
      // A refused key refuses every later operation as well; they keep their state for the next round.
      if (delivery.retryable === false) break;
    }
    return result;
  }

  startAutoFlush(upstream: OutboxUpstream, intervalMs: number, onAttempted?: (r: FlushResult) => void): Cancel {
    let reportNext = true;
    let stopped = false;
    const tick = () => {
      void this.flush(upstream).then(
        (r) => {
          reportNext = true;
          if (!stopped && r.attempted > 0) onAttempted?.(r);
        },
        (e) => {
          // Logged once per run of failures: the next one only after a round went through.
          if (reportNext) this.d.reportSwallowed("outbox.auto_flush", e);
          reportNext = false;
        },
      );
    };
    const cancel = this.d.timers.every(tick, intervalMs);
    return () => {
      stopped = true;
      cancel();
    };
  }
}
