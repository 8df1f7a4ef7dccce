// The consistency warnings shown above the dashboard's tabs: a snapshot taken once the issue list has stood still
// for 8 seconds, so a passing replication state never flashes a warning; an empty list clears it at once.
import { Observable } from "../../shared/observable";
import type { Timers } from "../../shared/timers";
import { CONSISTENCY_SETTLE_MS } from "./dashboard-model";

export interface Issue {
  checkId: string;
  checkNo?: string | null;
  tableId?: string | null;
  tableName?: string | null;
  reasons: readonly string[];
}

const keyOf = (issues: readonly Issue[]) => JSON.stringify(issues.map((i) => [i.checkId, [...i.reasons].sort()]));

export class ConsistencySnapshot {
  readonly shown = new Observable<readonly Issue[]>([]);
  private current: readonly Issue[] = [];
  private lastKey = "[]";
  private cancel: (() => void) | null = null;

  constructor(private readonly timers: Pick<Timers, "after">) {}

  update(issues: readonly Issue[]): void {
    this.current = issues;
    const key = keyOf(issues);
    if (issues.length === 0) {
      this.cancel?.();
      this.cancel = null;
      this.lastKey = key;
      return this.shown.set([]);
    }
    // The shown box keeps only issues still present.
    const present = new Set(issues.map((i) => i.checkId));
    const kept = this.shown.get().filter((i) => present.has(i.checkId));
    if (kept.length !== this.shown.get().length) this.shown.set(kept);
    if (key === this.lastKey) return;
    this.lastKey = key;
    this.cancel?.();
    this.cancel = this.timers.after(() => {
      this.cancel = null;
      this.shown.set(this.current);
    }, CONSISTENCY_SETTLE_MS);
  }

  dispose(): void {
    this.cancel?.();
  }
}
