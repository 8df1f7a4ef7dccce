// The read model's values as the screens read them: a current value and subscribers told of each new one. The
// subscribe form is the one Svelte stores have (called at once, then on every change), so a screen can use any of
// them directly.
export interface Readable<T> {
  get(): T;
  subscribe(fn: (value: T) => void): () => void;
}

export class Observable<T> implements Readable<T> {
  private readonly subscribers = new Set<(value: T) => void>();

  constructor(private value: T) {}

  get(): T {
    return this.value;
  }

  subscribe(fn: (value: T) => void): () => void {
    this.subscribers.add(fn);
    fn(this.value);
    return () => void this.subscribers.delete(fn);
  }

  /** Publishes a new value; a subscriber that throws does not keep the others from hearing of it. */
  set(value: T): void {
    this.value = value;
    for (const fn of [...this.subscribers]) {
      try {
        fn(value);
      } catch {
        // A screen's failure is its own; the model goes on.
      }
    }
  }
}
