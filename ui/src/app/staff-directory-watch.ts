// The staff gate's watch of the store: the read model follows the master's change feed, so a batch that touches
// the staff or their groups, another data layer, or a feed that is not live tells the gate to read again.
import type { DirectoryWatch } from "../services/staff";
import type { Readable, Unsubscribe } from "../shared/observable";

const STAFF_COLLECTIONS = ["users", "users_group"] as const;

interface Layer {
  cache(collection: string): Readable<unknown> | undefined;
  readonly status: { feedState: string };
}

interface ActiveLayer {
  readonly current: Layer | null;
  subscribe(fn: (layer: Layer | null) => void): Unsubscribe;
}

export function staffDirectoryWatch(active: ActiveLayer): DirectoryWatch {
  const followed = (layer: Layer | null) => layer !== null && STAFF_COLLECTIONS.every((c) => layer.cache(c) !== undefined);
  return {
    live: () => {
      const layer = active.current;
      return followed(layer) && layer!.status.feedState === "live";
    },
    subscribe: (changed) => {
      let unfollow: Unsubscribe[] = [];
      const stopLayer = active.subscribe((layer) => {
        for (const u of unfollow) u();
        unfollow = [];
        changed();
        if (layer === null) return;
        for (const c of STAFF_COLLECTIONS) {
          const cache = layer.cache(c);
          if (cache !== undefined) unfollow.push(cache.subscribe(() => changed()));
        }
      });
      return () => {
        stopLayer();
        for (const u of unfollow) u();
      };
    },
  };
}
