// Check writes hold the day shared, the day close alone holds it exclusive. Requests are granted in arrival order,
// and nothing overtakes a waiting exclusive request, so a close is never starved by a stream of check writes.
type Waiter = { exclusive: boolean; grant: () => void };

export class BusinessDayLock {
  private shared = 0;
  private exclusive = false;
  private readonly waiting: Waiter[] = [];

  runShared<T>(fn: () => Promise<T> | T): Promise<T> {
    return this.run(false, fn);
  }

  runExclusive<T>(fn: () => Promise<T> | T): Promise<T> {
    return this.run(true, fn);
  }

  /** Holders now: for status and tests. */
  holders(): { shared: number; exclusive: boolean; waiting: number } {
    return { shared: this.shared, exclusive: this.exclusive, waiting: this.waiting.length };
  }

  private async run<T>(exclusive: boolean, fn: () => Promise<T> | T): Promise<T> {
    await this.acquire(exclusive);
    try {
      return await fn();
    } finally {
      if (exclusive) this.exclusive = false;
      else this.shared--;
      this.grantWaiting();
    }
  }

  private acquire(exclusive: boolean): Promise<void> {
    const free = exclusive ? !this.exclusive && this.shared === 0 : !this.exclusive;
    if (this.waiting.length === 0 && free) {
      this.take(exclusive);
      return Promise.resolve();
    }
    return new Promise((resolve) => this.waiting.push({ exclusive, grant: resolve }));
  }

  private take(exclusive: boolean): void {
    if (exclusive) this.exclusive = true;
    else this.shared++;
  }

  private grantWaiting(): void {
    while (this.waiting.length > 0 && !this.exclusive) {
      const next = this.waiting[0]!;
      if (next.exclusive && this.shared > 0) return;
      this.waiting.shift();
      this.take(next.exclusive);
      next.grant();
      if (next.exclusive) return;
    }
  }
}
