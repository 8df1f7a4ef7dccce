// A collection of the active read model as the screens follow it.
import { Observable } from "../shared/observable";
import type { Composition } from "./composition-root";

/** A collection of the active read model as validated documents; empty while no read model is active. */
export function followCollection<T>(
  legacy: Composition["services"]["legacy"],
  name: string,
  parse: (doc: { _id: string }) => T,
): Observable<readonly T[]> {
  const out = new Observable<readonly T[]>([]);
  let unfollow: (() => void) | null = null;
  legacy.activeReadModel.subscribe((layer) => {
    unfollow?.();
    unfollow = null;
    const cache = layer?.cache(name);
    if (cache === undefined) return out.set([]);
    unfollow = cache.subscribe((docs) =>
      out.set(
        docs.flatMap((d) => {
          try {
            return [parse(d)];
          } catch {
            return [];
          }
        }),
      ),
    );
  });
  return out;
}
