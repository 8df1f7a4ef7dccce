// The board's watched values: subscribe runs at once with the current value and returns its removal.
export interface Readable<T> {
  get(): T;
  subscribe(run: (value: T) => void): () => void;
}

export class Store<T> implements Readable<T> {
  private readonly runs = new Set<(value: T) => void>();
  constructor(private current: T) {}
  get(): T {
    return this.current;
  }
  /** Replaces the value and tells every listener, even when it looks equal: callers only call on change. */
  put(next: T): void {
    this.current = next;
    for (const run of [...this.runs]) run(next);
  }
  subscribe(run: (value: T) => void): () => void {
    this.runs.add(run);
    run(this.current);
    return () => void this.runs.delete(run);
  }
}
