// A value that screens and controllers watch: the store contract of the view layer (subscribe runs at once with
// the current value and returns the unsubscribe), without the framework below the screens. One policy for every
// watched value of the register and the kitchen app:
// - a value the observable's `same` (Object.is unless given) finds equal to the current one is not published, so a
//   value that changes must be a new value, never the old one changed in place;
// - every subscriber hears of every published value: one that throws keeps neither the others nor the publisher
//   from going on, and its failure is reported through `reportSwallowed` (never dropped).
import { reportSwallowed } from "./swallowed";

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
    for (const run of [...this.runs]) {
      try {
        run(next);
      } catch (e) {
        reportSwallowed("observable.subscriber", e);
      }
    }
  }

  update(fn: (value: T) => T): void {
    this.set(fn(this.value));
  }

  /** The first run is the subscriber's own call: its failure reaches the caller, and nothing is subscribed. */
  subscribe(run: (value: T) => void): Unsubscribe {
    this.runs.add(run);
    try {
      run(this.value);
    } catch (e) {
      this.runs.delete(run);
      throw e;
    }
    return () => void this.runs.delete(run);
  }
}
