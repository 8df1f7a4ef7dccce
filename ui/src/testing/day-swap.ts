// A rollover under a write: the next `times` writes of the daily database each find it replaced by a new day's.
import type { LocalDatabaseRegistry } from "../infrastructure/pouchdb";

type Bulk = (...a: unknown[]) => Promise<unknown>;

export function replaceDailyOnWrite(registry: LocalDatabaseRegistry, times: number): void {
  let left = times;
  const hook = () => {
    const db = registry.daily!;
    const own = db.bulkDocs.bind(db) as Bulk;
    (db as unknown as { bulkDocs: Bulk }).bulkDocs = (...a: unknown[]) => {
      const run = (async () => {
        if (left > 0) {
          left -= 1;
          await registry.recreateDaily();
          hook();
        }
        return own(...a);
      })();
      // A put or post passes a callback and drops this promise; the callback gets the refusal.
      run.catch(() => undefined);
      return run;
    };
  };
  hook();
}
