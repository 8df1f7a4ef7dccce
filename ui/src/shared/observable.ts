// A value that screens and controllers watch: the store contract of the view layer (subscribe runs at once with
// the current value and returns the unsubscribe), without the framework below the screens.

export type Unsubscribe = () => void;

export interface Readable<T> {
  subscribe(run: (value: T) => void): Unsubscribe;
  get(): T;
}

export class Observable<T> implements Readable<T> {
  private readonly runs = new Set<(value: T) => void>();

  constructor(
    private value: T,
    private readonly same: (a: T, b: T) => boolean = Object.is,
  ) {}

  get(): T {
    return this.value;
  }

  set(next: T): void {
    if (this.same(this.value, next)) return;
    this.value = next;
    for (const run of [...this.runs]) run(next);
  }

  update(fn: (value: T) => T): void {
    this.set(fn(this.value));
  }

  subscribe(run: (value: T) => void): Unsubscribe {
    this.runs.add(run);
    run(this.value);
    return () => void this.runs.delete(run);
  }
}
