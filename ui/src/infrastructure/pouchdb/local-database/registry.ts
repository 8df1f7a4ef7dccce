// The front end's local databases: the master (every document of the site), the per-collection copies kept
// beside it, and a satellite's daily database opened on demand.
import { swallow } from "../../errors";
import { openLocal, type LocalStorageOptions, type PouchDatabase, type PouchDoc } from "./pouch";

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

/**
 * The calls of one daily database handle: those under way, and the hold a replacement puts on new ones. While
 * held, business writes wait; reads (and the index and view records they write for themselves) go on, and are
 * waited for, until the handle is destroyed; from then on every call waits for the new day's database.
 */
interface DailyWrites {
  inFlight: Set<Promise<unknown>>;
  held: Promise<void> | null;
  destroying: boolean;
  /** Destroyed and replaced: a read through it (a query kept its handle across the swap) reads the new store. */
  replaced: boolean;
  release: () => void;
}

type Call = (...args: unknown[]) => Promise<unknown>;

/** The read calls a repository or a query makes; a find or an index reaches get and allDocs through them too. */
const DAILY_READS = ["get", "allDocs", "bulkGet", "find", "createIndex", "getIndexes", "query"] as const;

const isLocalId = (id: unknown): boolean => typeof id === "string" && id.startsWith("_local/");

/** A write of index or view records only (what a find or an index writes for itself), no business document. */
function writesOwnRecords(args: readonly unknown[]): boolean {
  const first = args[0];
  const docs = Array.isArray(first) ? first : (first as { docs?: unknown } | undefined)?.docs;
  if (!Array.isArray(docs) || docs.length === 0) return false;
  return docs.every((d) => {
    const id = (d as { _id?: unknown } | null)?._id;
    return isLocalId(id) || (typeof id === "string" && id.startsWith("_design/"));
  });
}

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
   * The daily database with its calls watched: a call begun while the handle is destroyed never settles (a find
   * among them), and a write that lands just before is thrown away with it. Every write goes through bulkDocs and
   * every read through the calls above, so that is where they are held; a held call goes to whatever store serves
   * the business day once the replacement is done.
   */
  private openDaily(): PouchDatabase {
    const db = this.open("daydata");
    const writes: DailyWrites = { inFlight: new Set(), held: null, destroying: false, replaced: false, release: () => undefined };
    this.dailyWrites.set(db, writes);
    const target = db as unknown as Record<string, Call>;
    const watch = (name: string, waits: (args: readonly unknown[]) => boolean) => {
      const own = target[name]!.bind(db);
      const elsewhere = (args: unknown[]) => {
        const store = this.daily ?? this.master;
        return store === db ? call(args) : (store as unknown as Record<string, Call>)[name]!(...args);
      };
      const call = (args: unknown[]): Promise<unknown> => {
        if (writes.replaced && name !== "bulkDocs") return elsewhere(args);
        if (writes.held === null || !waits(args)) {
          const run = own(...args);
          writes.inFlight.add(run);
          void run.catch(() => undefined).finally(() => writes.inFlight.delete(run));
          return run;
        }
        return writes.held.then(() => elsewhere(args));
      };
      target[name] = (...args: unknown[]) => {
        const callback = typeof args.at(-1) === "function" ? (args.pop() as (e: unknown, r?: unknown) => void) : null;
        const run = call(args);
        run.then((r) => callback?.(null, r), (e: unknown) => callback?.(e));
        return run;
      };
    };
    watch("bulkDocs", (args) => writes.destroying || !writesOwnRecords(args));
    // The destroy itself reads the handle's own local record (the index databases to destroy with it).
    for (const name of DAILY_READS) watch(name, (args) => writes.destroying && !(name === "get" && isLocalId(args[0])));
    return db;
  }

  /** Holds new writes of the daily database and waits for the calls under way: what it holds now is what it keeps. */
  async holdDailyWrites(): Promise<void> {
    const writes = this.daily === null ? undefined : this.dailyWrites.get(this.daily);
    if (writes === undefined) return;
    writes.held ??= new Promise<void>((resolve) => {
      writes.release = () => {
        writes.held = null;
        writes.destroying = false;
        resolve();
      };
    });
    // A read under way may start another (a find reads its index): wait until none is left.
    while (writes.inFlight.size > 0) await Promise.allSettled([...writes.inFlight]);
  }

  /** Lets the held writes of a daily database go to the store now serving the business day. */
  releaseDailyWrites(db: PouchDatabase | null = this.daily): void {
    if (db !== null) this.dailyWrites.get(db)?.release();
  }

  async disableDaily(): Promise<void> {
    const db = this.daily;
    this.daily = null;
    await db?.close().catch(swallow("pouch.close", undefined));
  }

  /**
   * Ends the daily database for good (the register now serves as the primary, whose store is the master): writes
   * held meanwhile go to the master, and one through a handle kept from before is refused, not kept where nothing
   * sends it.
   */
  async retireDaily(): Promise<void> {
    const db = this.daily;
    if (db === null) return;
    try {
      await this.destroyHeldDaily(db);
    } catch {
      // Its documents are in the master already; a closed handle refuses writes as a destroyed one does.
      await db.close().catch(swallow("pouch.close", undefined));
    } finally {
      this.daily = null;
      this.releaseDailyWrites(db);
    }
  }

  /**
   * Destroys the daily database `db` with its calls held: those under way end first, those begun during the
   * destroy wait for the store that serves the business day after it.
   */
  private async destroyHeldDaily(db: PouchDatabase): Promise<void> {
    await this.holdDailyWrites();
    const writes = this.dailyWrites.get(db);
    if (writes) {
      // Reads begun since the hold (in the tick it was asked for, say) end before the destroy, never during it.
      while (writes.inFlight.size > 0) await Promise.allSettled([...writes.inFlight]);
      writes.destroying = true;
    }
    await db.destroy();
  }

  /**
   * `seed`: stored documents (with their revisions) the new database holds before any call held meanwhile reaches
   * it, so that what the day's events fold to does not go back to no day while the new day is pulled.
   */
  async recreateDaily(seed: readonly PouchDoc[] = []): Promise<PouchDatabase> {
    this.daily ??= this.openDaily();
    const db = this.daily;
    // The old handle stays the daily one until the new one is open: a call meanwhile waits for it, not the master.
    try {
      await this.destroyHeldDaily(db);
    } catch (e) {
      this.releaseDailyWrites(db);
      throw e;
    }
    this.daily = this.openDaily();
    if (seed.length > 0) {
      try {
        await this.daily.bulkDocs([...seed], { new_edits: false });
      } catch (e) {
        this.releaseDailyWrites(db);
        throw e;
      }
    }
    const writes = this.dailyWrites.get(db);
    if (writes) writes.replaced = true;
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
    for (const db of [this.master, ...this.local.values()]) await db.close().catch(swallow("pouch.close", undefined));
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
