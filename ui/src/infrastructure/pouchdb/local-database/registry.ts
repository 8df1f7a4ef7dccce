// The front end's local databases: the master (every document of the site), the per-collection copies kept
// beside it, and a satellite's daily database opened on demand.
import { openLocal, type LocalStorageOptions, type PouchDatabase } from "./pouch";

export const PERSISTENT_COLLECTIONS = ["credits", "cashbox_categories", "settings"] as const;
export type PersistentCollection = (typeof PERSISTENT_COLLECTIONS)[number];

/** Collections whose documents go to the daily database while it is open. */
export const BUSINESS_DAY_COLLECTIONS: ReadonlySet<string> = new Set([
  "checks", "closed_checks", "cashbox", "logs", "prints", "receipts", "orders", "menu_payment_intents",
  "menu_staff_notifications", "menu_receipts", "kitchen_tickets", "kitchen_events", "menu_participants",
  "check_events", "business_day_events", "marketplace_events",
]);

/** Whether a collection's storage is persistent; every other one lives only inside the master with one revision. */
export function collectionStorage(collection: string): { persistent: boolean; revsLimit: number } {
  const persistent = collection === "alldata" || (PERSISTENT_COLLECTIONS as readonly string[]).includes(collection);
  return { persistent, revsLimit: persistent ? REVS_LIMIT : 1 };
}

const REVS_LIMIT = 1000;
const OPTIONS = { revs_limit: REVS_LIMIT, auto_compaction: true };
export const DESTROY_FAILED_TEXT = "Yerel veritabanı silinemedi: ";

export interface LocalIdentity {
  deviceId: string;
  tenantId(): string | null;
}

export interface OpenRegistryOptions extends LocalStorageOptions {
  prefix?: string;
}

/** The writes of one daily database handle: those under way, and the hold a replacement puts on new ones. */
interface DailyWrites {
  inFlight: Set<Promise<unknown>>;
  held: Promise<void> | null;
  release: () => void;
}

type BulkDocs = (...args: unknown[]) => Promise<unknown>;

export class LocalDatabaseRegistry {
  master: PouchDatabase;
  readonly local = new Map<PersistentCollection, PouchDatabase>();
  daily: PouchDatabase | null = null;
  private readonly prefix: string;
  private readonly dailyWrites = new WeakMap<PouchDatabase, DailyWrites>();

  constructor(
    readonly identity: LocalIdentity,
    private readonly storage: OpenRegistryOptions = {},
  ) {
    this.prefix = storage.prefix ?? "local_";
    this.master = this.open("alldata");
    for (const c of PERSISTENT_COLLECTIONS) this.local.set(c, this.open(c));
  }

  private open(suffix: string): PouchDatabase {
    return openLocal(`${this.prefix}${suffix}`, this.storage, OPTIONS);
  }

  storeFor(collection: string): PouchDatabase {
    return this.daily !== null && BUSINESS_DAY_COLLECTIONS.has(collection) ? this.daily : this.master;
  }

  enableDaily(): PouchDatabase {
    this.daily ??= this.openDaily();
    return this.daily;
  }

  /**
   * The daily database with its writes watched: a write begun while the handle is destroyed never settles, and one
   * that lands just before is thrown away with it. Every write goes through bulkDocs, so that is where it is held;
   * a held write goes to whatever store serves the business day once the replacement is done.
   */
  private openDaily(): PouchDatabase {
    const db = this.open("daydata");
    const bulk = (db.bulkDocs as unknown as BulkDocs).bind(db);
    const writes: DailyWrites = { inFlight: new Set(), held: null, release: () => undefined };
    this.dailyWrites.set(db, writes);
    const write = (args: unknown[]): Promise<unknown> => {
      if (writes.held === null) {
        const run = bulk(...args);
        writes.inFlight.add(run);
        void run.catch(() => undefined).finally(() => writes.inFlight.delete(run));
        return run;
      }
      return writes.held.then(() => {
        const target = this.daily ?? this.master;
        return target === db ? write(args) : (target.bulkDocs as unknown as BulkDocs)(...args);
      });
    };
    (db as unknown as { bulkDocs: BulkDocs }).bulkDocs = (...args: unknown[]) => {
      const callback = typeof args.at(-1) === "function" ? (args.pop() as (e: unknown, r?: unknown) => void) : null;
      const run = write(args);
      run.then((r) => callback?.(null, r), (e: unknown) => callback?.(e));
      return run;
    };
    return db;
  }

  /** Holds new writes of the daily database and waits for those under way: what it holds now is what it keeps. */
  async holdDailyWrites(): Promise<void> {
    const writes = this.daily === null ? undefined : this.dailyWrites.get(this.daily);
    if (writes === undefined) return;
    writes.held ??= new Promise<void>((resolve) => {
      writes.release = () => {
        writes.held = null;
        resolve();
      };
    });
    await Promise.allSettled([...writes.inFlight]);
  }

  /** Lets the held writes of a daily database go to the store now serving the business day. */
  releaseDailyWrites(db: PouchDatabase | null = this.daily): void {
    if (db !== null) this.dailyWrites.get(db)?.release();
  }

  async disableDaily(): Promise<void> {
    const db = this.daily;
    this.daily = null;
    await db?.close().catch(() => undefined);
  }

  /**
   * Ends the daily database for good (the register now serves as the primary, whose store is the master): writes
   * held meanwhile go to the master, and one through a handle kept from before is refused, not kept where nothing
   * sends it.
   */
  async retireDaily(): Promise<void> {
    const db = this.daily;
    if (db === null) return;
    await this.holdDailyWrites();
    this.daily = null;
    try {
      await db.destroy();
    } catch {
      // Its documents are in the master already; a closed handle refuses writes as a destroyed one does.
      await db.close().catch(() => undefined);
    } finally {
      this.releaseDailyWrites(db);
    }
  }

  async recreateDaily(): Promise<PouchDatabase> {
    this.daily ??= this.openDaily();
    const db = this.daily;
    await this.holdDailyWrites();
    // The old handle stays the daily one until the new one is open: a write meanwhile waits for it, not the master.
    try {
      await db.destroy();
    } catch (e) {
      this.releaseDailyWrites(db);
      throw e;
    }
    this.daily = this.openDaily();
    this.releaseDailyWrites(db);
    return this.daily;
  }

  /** The master again, empty (a restore writes into it before anything replicates). */
  async recreateMaster(): Promise<PouchDatabase> {
    await this.master.destroy();
    this.master = this.open("alldata");
    return this.master;
  }

  async recreate(name: PersistentCollection): Promise<PouchDatabase> {
    const db = this.local.get(name);
    if (!db) throw new Error(`Kalıcı yerel koleksiyon değil: ${name}`);
    await db.destroy();
    const fresh = this.open(name);
    this.local.set(name, fresh);
    return fresh;
  }

  async closeAll(): Promise<void> {
    await this.disableDaily();
    for (const db of [this.master, ...this.local.values()]) await db.close().catch(() => undefined);
  }

  /** Destroys every local database; the rest go on past a failure, which is raised at the end with every name. */
  async destroyAll(): Promise<void> {
    const failed: { name: string; error: unknown }[] = [];
    const daily = this.daily ?? this.openDaily();
    this.daily = null;
    const all: [string, PouchDatabase][] = [["daydata", daily], ["alldata", this.master], ...this.local.entries()];
    for (const [name, db] of all) {
      try {
        await db.destroy();
      } catch (error) {
        failed.push({ name, error });
      }
    }
    if (failed.length > 0) {
      throw new Error(DESTROY_FAILED_TEXT + failed.map((f) => f.name).join(", "), { cause: failed[0]!.error });
    }
  }
}

export function openRegistry(identity: LocalIdentity, options: OpenRegistryOptions = {}): LocalDatabaseRegistry {
  return new LocalDatabaseRegistry(identity, options);
}
