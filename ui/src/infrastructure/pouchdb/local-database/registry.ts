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

export class LocalDatabaseRegistry {
  master: PouchDatabase;
  readonly local = new Map<PersistentCollection, PouchDatabase>();
  daily: PouchDatabase | null = null;
  private readonly prefix: string;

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
    this.daily ??= this.open("daydata");
    return this.daily;
  }

  async disableDaily(): Promise<void> {
    const db = this.daily;
    this.daily = null;
    await db?.close().catch(() => undefined);
  }

  async recreateDaily(): Promise<PouchDatabase> {
    const db = this.daily ?? this.open("daydata");
    this.daily = null;
    await db.destroy();
    this.daily = this.open("daydata");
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
    const daily = this.daily ?? this.open("daydata");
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
