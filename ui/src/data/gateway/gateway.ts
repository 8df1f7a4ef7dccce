// The data gateway: the only writer of the ordinary collections. Persistent collections are written both into their
// own local database and into the master and the two writes are reconciled; every other collection lives in the
// store alone. Documents come out of the collections' validators, never cast.
import { stampNewDocument } from "../../domain/documents/stamping";
import {
  validateDocument,
  validateForWrite,
  type CollectionName,
  type DocumentOf,
} from "../../domain/documents/registry";
import { errorText, notDesignDoc, type LocalDatabaseRegistry, type NewPouchDoc, type PouchDatabase, type PouchDoc } from "../../infrastructure/pouchdb";
import { log } from "../../infrastructure/log";
import { getOrNull, isConflict, isNotFound, isPersistent, onCurrentStore, sidesOf } from "./stores";

export type WriteOutcome = { ok: true } | { ok: false; error: string };
export interface GatewayResult<D> {
  doc: D | null;
  localWrite: WriteOutcome;
  masterWrite: WriteOutcome;
}
/** A document as read back: the collection's validated form, with `db_name` where it validates with it. */
export type ReadDocumentOf<N extends CollectionName> = DocumentOf<N, "stored"> | DocumentOf<N>;

export interface RemoveOptions {
  shouldRemove?: (doc: PouchDoc) => boolean;
  expectedRevs?: { master?: string; local?: string };
  stores?: readonly ("master" | "local")[];
}

export const GATEWAY_TEXTS = {
  notTried: "yerel yazma başarısız olduğu için denenmedi",
  rolledBack: "master yazması başarısız olduğu için yerel kayıt geri alındı (rollback): ",
  orphaned: "master yazması başarısız oldu VE geri alma (rollback) da başarısız oldu — yerel kayıt YETİM kaldı: ",
  divergedLocal: "DIVERGED — master güncellendi ama yerel hâlâ başarısız (2. deneme de başarısız): ",
  divergedMaster: "DIVERGED — yerel güncellendi ama master hâlâ başarısız (2. deneme de başarısız): ",
  atomicMasterOnly: "Atomik oluşturma yalnız master koleksiyonlarında desteklenir.",
  noTenant: "Kiracı (mağaza) kimliği yok; belge yazılamaz.",
} as const;
export const putDocRefusal = (c: string) =>
  `putDoc('${c}'): memory koleksiyonlar için desteklenmiyor (master-only mimari, 7. tur) — local[db] artık yok.`;

/** One page of a collection read from the store; a collection of any size is read page by page. */
export const PAGE_SIZE = 10_000;
const OK: WriteOutcome = { ok: true };
const failed = (e: unknown, prefix = ""): WriteOutcome => ({ ok: false, error: prefix + errorText(e) });

async function attempt(write: () => Promise<unknown>): Promise<WriteOutcome> {
  try {
    await write();
    return OK;
  } catch (e) {
    return failed(e);
  }
}

const withoutSeq = (doc: PouchDoc): Record<string, unknown> => {
  const { db_seq: _seq, ...rest } = doc;
  return rest;
};

export interface GatewayOptions {
  registry: LocalDatabaseRegistry;
  now: () => string;
}

export class LegacyDataService {
  private readonly indexed = new WeakMap<PouchDatabase, Set<string>>();

  constructor(private readonly o: GatewayOptions) {}

  private sides(c: string) {
    return sidesOf(this.o.registry, c);
  }

  /** On the collection's store of the moment; once more on the new one when the day's database was replaced under it. */
  private onStore<T>(c: string, run: (db: PouchDatabase) => Promise<T>): Promise<T> {
    return onCurrentStore(() => this.sides(c).master, run);
  }

  private stamp(c: CollectionName, fields: Record<string, unknown>) {
    const tenantId = this.o.registry.identity.tenantId();
    if (tenantId === null || tenantId === "") throw new Error(GATEWAY_TEXTS.noTenant);
    return stampNewDocument(c, fields, { now: this.o.now(), deviceId: this.o.registry.identity.deviceId, tenantId });
  }

  /** The master form, validated with the collection's write schema before it is written. */
  private masterForm(c: CollectionName, doc: Record<string, unknown>): NewPouchDoc {
    const form = { ...doc, db_name: c, db_seq: 0 };
    validateForWrite(form);
    return form;
  }

  private validatedLocal(c: CollectionName, doc: Record<string, unknown>): NewPouchDoc {
    const { db_name: _n, db_seq: _s, ...own } = doc;
    validateForWrite({ ...own, db_name: c });
    return own;
  }

  /** Read back: `db_seq` dropped, `db_name` too when the document does not validate with it. */
  parse<N extends CollectionName>(c: N, raw: PouchDoc): ReadDocumentOf<N> {
    const doc = withoutSeq(raw);
    if (doc.db_name !== undefined) {
      try {
        return validateDocument(c, doc, "stored");
      } catch (e) {
        const { db_name: _n, ...rest } = doc;
        try {
          return validateDocument(c, rest);
        } catch {
          throw e;
        }
      }
    }
    return validateDocument(c, doc);
  }

  private keepValid<N extends CollectionName>(c: N, operation: string, docs: readonly PouchDoc[]): ReadDocumentOf<N>[] {
    const out: ReadDocumentOf<N>[] = [];
    for (const d of docs) {
      try {
        out.push(this.parse(c, d));
      } catch (e) {
        log.warn(`[LegacyDataService.${operation}] belge atlandı: ${errorText(e)}`);
      }
    }
    return out;
  }

  private async ensureIndex(db: PouchDatabase, fields: readonly string[]): Promise<void> {
    const key = fields.join("\u0000");
    let known = this.indexed.get(db);
    if (known?.has(key)) return;
    await db.createIndex({ index: { fields: [...fields] } });
    if (!known) this.indexed.set(db, (known = new Set()));
    known.add(key);
  }

  /** Every document of a collection in the store, by `_id`, read in pages until the collection is exhausted. */
  private masterDocsFor(c: string): Promise<PouchDoc[]> {
    return this.onStore(c, (db) => this.docsIn(db, c));
  }

  private async docsIn(db: PouchDatabase, c: string): Promise<PouchDoc[]> {
    await this.ensureIndex(db, ["db_name", "_id"]);
    const out: PouchDoc[] = [];
    let after: string | null = null;
    // Each page starts at the last id of the one before (inclusive, which the index reads exactly) and drops it.
    for (;;) {
      const selector: Record<string, unknown> = { db_name: c, _id: { $gte: after } };
      const { docs } = await db.find({ selector, sort: [{ db_name: "asc" }, { _id: "asc" }], limit: PAGE_SIZE });
      for (const d of docs) if (d._id !== after) out.push(d);
      if (docs.length < PAGE_SIZE) return out;
      after = docs[docs.length - 1]!._id;
    }
  }

  private async localDocs(db: PouchDatabase): Promise<PouchDoc[]> {
    const { rows } = await db.allDocs({ include_docs: true });
    return rows.flatMap((r) => (r.doc && notDesignDoc(r.doc) ? [r.doc] : []));
  }

  async getAllData<N extends CollectionName>(c: N): Promise<ReadDocumentOf<N>[]> {
    const { local } = this.sides(c);
    const docs = local ? await this.localDocs(local) : await this.masterDocsFor(c);
    return this.keepValid(c, "getAllData", docs);
  }

  async getAllBy<N extends CollectionName>(c: N, selector: Record<string, unknown>): Promise<ReadDocumentOf<N>[]> {
    const { local } = this.sides(c);
    if (local) {
      await this.ensureIndex(local, Object.keys(selector));
      const { docs } = await local.find({ selector, limit: PAGE_SIZE });
      if (docs.length === PAGE_SIZE) {
        log.warn(`[LegacyDataService.getAllBy] '${c}' sorgusu ${PAGE_SIZE} doküman limitine ulaştı — sonuç kesilmiş olabilir.`);
      }
      return this.keepValid(c, "getAllBy", docs);
    }
    // Strict equality of every member: a document without the member never matches.
    const entries = Object.entries(selector);
    const docs = (await this.masterDocsFor(c)).filter((d) => entries.every(([k, v]) => Object.hasOwn(d, k) && d[k] === v));
    return this.keepValid(c, "getAllBy", docs);
  }

  async getData<N extends CollectionName>(c: N, id: string): Promise<ReadDocumentOf<N> | null> {
    const { local } = this.sides(c);
    const raw = await (local ? getOrNull(local, id) : this.onStore(c, (db) => getOrNull(db, id)));
    if (raw === null) return null;
    try {
      return this.parse(c, raw);
    } catch (e) {
      log.warn(`[LegacyDataService.getData] belge reddedildi: ${errorText(e)}`);
      throw e;
    }
  }

  async getRawMasterDoc(id: string): Promise<PouchDoc | null> {
    const raw = await getOrNull(this.o.registry.master, id);
    if (raw === null) return null;
    const { db_name: _n, db_seq: _s, ...rest } = raw;
    return rest as PouchDoc;
  }

  async addData<N extends CollectionName>(c: N, fields: Record<string, unknown>): Promise<GatewayResult<PouchDoc>> {
    const stamp = this.stamp(c, fields);
    const { local, master } = this.sides(c);
    const form = this.masterForm(c, stamp);
    if (!local) {
      try {
        const r = await this.onStore(c, (db) => db.post(form));
        return { doc: { ...withoutSeq({ ...form, _id: r.id, _rev: r.rev }), _id: r.id, _rev: r.rev }, localWrite: OK, masterWrite: OK };
      } catch (e) {
        return { doc: stamp as unknown as PouchDoc, localWrite: failed(e), masterWrite: failed(e) };
      }
    }
    let written: { id: string; rev: string };
    try {
      written = await local.post(stamp);
    } catch (e) {
      return { doc: stamp as unknown as PouchDoc, localWrite: failed(e), masterWrite: { ok: false, error: GATEWAY_TEXTS.notTried } };
    }
    const doc: PouchDoc = { ...stamp, _id: written.id, _rev: written.rev };
    try {
      await master.put({ ...form, _id: written.id });
      return { doc, localWrite: OK, masterWrite: OK };
    } catch (e) {
      const masterWrite = failed(e);
      try {
        await local.remove({ _id: written.id, _rev: written.rev });
        return { doc, localWrite: failed(e, GATEWAY_TEXTS.rolledBack), masterWrite };
      } catch {
        return { doc, localWrite: failed(e, GATEWAY_TEXTS.orphaned), masterWrite };
      }
    }
  }

  async getOrCreateData<N extends CollectionName>(c: N, id: string, fields: Record<string, unknown>): Promise<ReadDocumentOf<N> | null> {
    if (isPersistent(c)) throw new Error(GATEWAY_TEXTS.atomicMasterOnly);
    const form = this.masterForm(c, { ...this.stamp(c, fields), _id: id });
    await this.onStore(c, (db) => db.putIfNotExists({ ...form, _id: id }));
    return this.getData(c, id);
  }

  /**
   * Creates the document in the given database (the one shared with the other registers), in its master form; a
   * document already there fails with the database's conflict, so of two registers exactly one creates it.
   */
  async createIn<N extends CollectionName>(db: PouchDatabase, c: N, id: string, fields: Record<string, unknown>): Promise<void> {
    if (isPersistent(c)) throw new Error(GATEWAY_TEXTS.atomicMasterOnly);
    await db.put({ ...this.masterForm(c, { ...this.stamp(c, fields), _id: id }), _id: id });
  }

  async putDoc<N extends CollectionName>(c: N, doc: Record<string, unknown>): Promise<{ id: string; rev: string }> {
    const { local } = this.sides(c);
    if (!local) throw new Error(putDocRefusal(c));
    if (typeof doc._id !== "string") throw new Error(`putDoc('${c}'): belgenin _id alanı yok.`);
    const r = await local.put({ ...this.validatedLocal(c, doc), _id: doc._id });
    return { id: r.id, rev: r.rev };
  }

  async putAll<N extends CollectionName>(c: N, docs: readonly Record<string, unknown>[]) {
    const { local } = this.sides(c);
    const stamps = docs.map((d) => this.stamp(c, d));
    if (local) return local.bulkDocs(stamps.map((s) => this.validatedLocal(c, s)));
    const forms = stamps.map((s) => this.masterForm(c, s));
    return this.onStore(c, (db) => db.bulkDocs(forms));
  }

  /** Both writes together; a side that failed alone is tried once more, and a second failure is a divergence. */
  private async dualWrite(master: () => Promise<unknown>, local: () => Promise<unknown>) {
    let [masterWrite, localWrite] = await Promise.all([attempt(master), attempt(local)]);
    if (masterWrite.ok && !localWrite.ok) {
      const again = await attempt(local);
      localWrite = again.ok ? again : { ok: false, error: GATEWAY_TEXTS.divergedLocal + again.error };
    } else if (localWrite.ok && !masterWrite.ok) {
      const again = await attempt(master);
      masterWrite = again.ok ? again : { ok: false, error: GATEWAY_TEXTS.divergedMaster + again.error };
    }
    return { masterWrite, localWrite };
  }

  async changeData<N extends CollectionName>(
    c: N,
    id: string,
    fn: (doc: PouchDoc) => Record<string, unknown> | false,
  ): Promise<GatewayResult<PouchDoc>> {
    const { local } = this.sides(c);
    let doc: PouchDoc | null = null;
    const change = (db: PouchDatabase, form: (d: Record<string, unknown>) => NewPouchDoc, keep: boolean) => async () => {
      await db.upsert(id, (current) => {
        const next = fn({ ...current, _id: id } as PouchDoc);
        if (next === false) return false;
        const written: PouchDoc = { ...form({ ...next, _id: id }), _id: id };
        if (keep) doc = written;
        return written;
      });
    };
    const toMaster = () => this.onStore(c, (db) => change(db, (d) => this.masterForm(c, d), !local)());
    if (!local) {
      const w = await attempt(toMaster);
      return { doc, localWrite: w, masterWrite: w };
    }
    const outcome = await this.dualWrite(toMaster, change(local, (d) => this.validatedLocal(c, d), true));
    return { doc, ...outcome };
  }

  updateData<N extends CollectionName>(c: N, id: string, fields: Record<string, unknown>) {
    return this.changeData(c, id, (current) => ({ ...current, ...fields, updatedAt: this.o.now() }));
  }

  async getStoreRevisions(c: string, ids: readonly string[]): Promise<Map<string, { master?: string; local?: string }>> {
    const out = new Map<string, { master?: string; local?: string }>();
    const keys = [...new Set(ids)];
    if (keys.length === 0) return out;
    const { local } = this.sides(c);
    const revs = async (db: PouchDatabase) => {
      const { rows } = await db.allDocs({ keys });
      const found = new Map<string, string>();
      for (const r of rows as { id?: string; value?: { rev: string; deleted?: boolean } }[]) {
        if (r.id !== undefined && r.value && !r.value.deleted) found.set(r.id, r.value.rev);
      }
      return found;
    };
    const m = await this.onStore(c, revs);
    const l = local ? await revs(local) : m;
    for (const id of keys) {
      const entry = { ...(m.has(id) ? { master: m.get(id)! } : {}), ...(l.has(id) ? { local: l.get(id)! } : {}) };
      if (entry.master !== undefined || entry.local !== undefined) out.set(id, entry);
    }
    return out;
  }

  async removeData(
    c: string,
    id: string,
    options: RemoveOptions | ((doc: PouchDoc) => boolean) = {},
  ): Promise<GatewayResult<never>> {
    const o: RemoveOptions = typeof options === "function" ? { shouldRemove: options } : options;
    const { local } = this.sides(c);
    const stores = new Set(o.stores ?? ["master", "local"]);
    const side = (db: PouchDatabase, expected: string | undefined) => async () => {
      if (o.expectedRevs) {
        if (expected === undefined) return;
        if (o.shouldRemove) {
          const current = await getOrNull(db, id);
          if (current === null || current._rev !== expected || !o.shouldRemove(current)) return;
        }
        try {
          await db.remove({ _id: id, _rev: expected });
        } catch (e) {
          if (!isNotFound(e) && !isConflict(e)) throw e;
        }
        return;
      }
      const current = await getOrNull(db, id);
      if (current === null || (o.shouldRemove && !o.shouldRemove(current))) return;
      await db.remove(current);
    };
    const toMaster = () => this.onStore(c, (db) => side(db, o.expectedRevs?.master)());
    if (!local) {
      const w = stores.has("master") ? await attempt(toMaster) : OK;
      return { doc: null, localWrite: w, masterWrite: w };
    }
    const toLocal = side(local, o.expectedRevs?.local);
    if (stores.has("master") && stores.has("local")) return { doc: null, ...(await this.dualWrite(toMaster, toLocal)) };
    return {
      doc: null,
      masterWrite: stores.has("master") ? await attempt(toMaster) : OK,
      localWrite: stores.has("local") ? await attempt(toLocal) : OK,
    };
  }

  async removeDoc(c: string, doc: PouchDoc): Promise<void> {
    const { local } = this.sides(c);
    await (local ? local.remove(doc) : this.onStore(c, (db) => db.remove(doc)));
  }

  async removeAll<N extends CollectionName>(c: N, selector: Record<string, unknown>) {
    const { local } = this.sides(c);
    const found = await this.getAllBy(c, selector);
    if (found.length === 0) return [];
    const deletions = found.map((d) => ({ _id: String(d._id), _rev: String(d._rev), _deleted: true }));
    return local ? local.bulkDocs(deletions) : this.onStore(c, (db) => db.bulkDocs(deletions));
  }

  async createIndex(c: string, fields: readonly string[]): Promise<void> {
    const { local } = this.sides(c);
    if (local) await this.ensureIndex(local, fields);
  }

  async compactDb(c: string): Promise<void> {
    await this.sides(c).local?.compact();
  }
}
