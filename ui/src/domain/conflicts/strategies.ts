// How two revisions of one document that changed apart become one: per collection a strategy, chosen from one
// table. Where an automatic answer could lose money or stock counts, the strategy refuses instead.
export type Doc = Record<string, unknown>;

export class ReconciliationRequiredError extends Error {
  override readonly name = "ReconciliationRequiredError";
  constructor(
    readonly docId: string,
    readonly collection: string | undefined,
    readonly reason: string,
  ) {
    super(`${collection ?? "belge"} ${docId}: ${reason}; iki revizyon korundu, mutabakat gerekir.`);
  }
}

export const CONFLICT_TEXTS = {
  reportsNoAncestor: "ortak ata bulunamadı, son yazan kazanır para kaybettirir",
  stocksNoAncestor: "ortak ata bulunamadı, son yazan kazanır sayım kaybettirir",
  cashbox: "kasa hareketi yalnız eklenir, aynı belgenin iki içeriği anormal",
  closureJournal: "kapanış günlüğü taşıyan rapor otomatik birleştirilemez",
  openDay: "açık gün dilimi (open_day) taşıyan rapor otomatik birleştirilemez",
  consumptionDays: "farklı iş günlerine ait open_day_consumption otomatik birleştirilemez",
  sharedWrites: "iki taraf da önceki bir çözümün aynı eklemelerini taşıyor, birleştirme onları iki kez sayar",
} as const;

export interface Resolution {
  strategy: string;
  content: Doc;
}

/** The whole number before the first "-" of a revision ("0-0" when missing). */
export function revisionNumber(doc: Doc): number {
  const rev = typeof doc._rev === "string" ? doc._rev : "0-0";
  const n = Number.parseInt(rev.split("-")[0]!, 10);
  return Number.isFinite(n) ? n : 0;
}

const stamp = (d: Doc): number => (typeof d.timestamp === "number" ? d.timestamp : 0);
const isOwn = (key: string) => !key.startsWith("_") && key !== "db_name" && key !== "db_seq";
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null;

export function deepEqual(x: unknown, y: unknown): boolean {
  if (x === y) return true;
  if (Array.isArray(x) || Array.isArray(y)) {
    return Array.isArray(x) && Array.isArray(y) && x.length === y.length && x.every((v, i) => deepEqual(v, y[i]));
  }
  if (!isObject(x) || !isObject(y)) return false;
  const keys = (o: Record<string, unknown>) => Object.keys(o).filter((k) => o[k] !== undefined);
  const kx = keys(x);
  return kx.length === keys(y).length && kx.every((k) => deepEqual(x[k], y[k]));
}

function lastWriteWins(a: Doc, b: Doc): Resolution {
  if (stamp(a) !== stamp(b)) return { strategy: "last-write-wins", content: stamp(a) > stamp(b) ? a : b };
  return { strategy: "revision-tie-break", content: revisionNumber(b) > revisionNumber(a) ? b : a };
}

function revisionOrder(a: Doc, b: Doc): Resolution {
  const ra = revisionNumber(a);
  const rb = revisionNumber(b);
  const bWins = rb > ra || (rb === ra && stamp(b) > stamp(a));
  return { strategy: "server-sequence", content: bWins ? b : a };
}

export function threeWayMerge(a: Doc, b: Doc, ancestor: Doc): Doc {
  const out: Doc = { ...ancestor };
  const bFirst = revisionNumber(b) > revisionNumber(a);
  for (const key of new Set([...Object.keys(a), ...Object.keys(b)])) {
    if (!isOwn(key)) continue;
    const inA = !deepEqual(a[key], ancestor[key]);
    const inB = !deepEqual(b[key], ancestor[key]);
    if (inA && !inB) out[key] = a[key];
    else if (inB && !inA) out[key] = b[key];
    else if (inA && inB) out[key] = bFirst ? b[key] : a[key];
  }
  return out;
}

const numericDelta = (side: unknown, base: unknown): number =>
  typeof side === "number" && typeof base === "number" && side !== base ? side - base : 0;

function counterMerge(id: string, a: Doc, b: Doc, ancestor: Doc): Resolution {
  for (const d of [a, b, ancestor]) {
    if (d.closure_journal !== undefined || d.open_day !== undefined) {
      throw new ReconciliationRequiredError(id, "reports", d.open_day === undefined ? CONFLICT_TEXTS.closureJournal : CONFLICT_TEXTS.openDay);
    }
  }
  const out: Doc = structuredClone(ancestor);
  for (const side of [a, b]) {
    for (const key of Object.keys(ancestor)) {
      if (!isOwn(key)) continue;
      const base = ancestor[key];
      const value = side[key];
      if (typeof base === "number" && typeof value === "number") {
        out[key] = (out[key] as number) + numericDelta(value, base);
      } else if (isObject(base) && isObject(value)) {
        // One level deep: the weekly and monthly counters are arrays of numbers.
        const target = out[key] as Record<string, unknown>;
        for (const k of Object.keys(base)) {
          if (typeof target[k] === "number") target[k] = (target[k] as number) + numericDelta((value as Record<string, unknown>)[k], base[k]);
        }
      }
    }
  }
  return { strategy: "smart-merge", content: out };
}

const round3 = (x: number): number => {
  const r = (Math.sign(x) * Math.round(Math.abs(x) * 1000)) / 1000;
  return r === 0 ? 0 : r;
};
const consumptionOf = (v: unknown): { business_day_id: string; amount: number } | null =>
  isObject(v) && typeof v.business_day_id === "string" && typeof v.amount === "number"
    ? { business_day_id: v.business_day_id, amount: v.amount }
    : null;

function stockMerge(id: string, a: Doc, b: Doc, ancestor: Doc): Resolution {
  const out = threeWayMerge(a, b, ancestor);
  const receipts = [a.applied_receipts, b.applied_receipts].flatMap((l) => (Array.isArray(l) ? l.filter((x): x is string => typeof x === "string") : []));
  if (receipts.length > 0) out.applied_receipts = [...new Set(receipts)];
  for (const key of ["left_total", "total"]) {
    const [x, y, base] = [a[key], b[key], ancestor[key]];
    if (typeof x === "number" && typeof y === "number" && typeof base === "number") out[key] = base + (x - base) + (y - base);
  }
  const ca = consumptionOf(a.open_day_consumption);
  const cb = consumptionOf(b.open_day_consumption);
  if (ca && cb) {
    if (ca.business_day_id !== cb.business_day_id) throw new ReconciliationRequiredError(id, "stocks", CONFLICT_TEXTS.consumptionDays);
    const prior = consumptionOf(ancestor.open_day_consumption);
    const base = prior?.business_day_id === ca.business_day_id ? prior.amount : 0;
    out.open_day_consumption = { business_day_id: ca.business_day_id, amount: round3(base + (ca.amount - base) + (cb.amount - base)) };
  }
  return { strategy: "domain-aware-merge", content: out };
}

interface Rule {
  /** The rule's merge; those that need the common ancestor get it. */
  merge(id: string, a: Doc, b: Doc, ancestor: Doc | null): Resolution;
  needsAncestor: boolean;
  /** The merge adds both sides' differences to the ancestor, which must then hold every write both sides share. */
  addsDifferences?: true;
  /** Without the ancestor: a refusal, or (absent) the default. */
  withoutAncestor?: string;
}

const refuse = (collection: string, reason: string) => (id: string): never => {
  throw new ReconciliationRequiredError(id, collection, reason);
};

/** Collection → strategy; every collection not listed takes the default. */
export const CONFLICT_STRATEGIES: Readonly<Record<string, Rule>> = {
  reports: { needsAncestor: true, addsDifferences: true, withoutAncestor: CONFLICT_TEXTS.reportsNoAncestor, merge: (id, a, b, o) => counterMerge(id, a, b, o!) },
  cashbox: { needsAncestor: false, merge: refuse("cashbox", CONFLICT_TEXTS.cashbox) },
  stocks: { needsAncestor: true, addsDifferences: true, withoutAncestor: CONFLICT_TEXTS.stocksNoAncestor, merge: (id, a, b, o) => stockMerge(id, a, b, o!) },
  products: { needsAncestor: true, merge: (_id, a, b, o) => ({ strategy: "domain-aware-merge", content: threeWayMerge(a, b, o!) }) },
  tables: { needsAncestor: false, merge: (_id, a, b) => revisionOrder(a, b) },
};

/** Whether the collection's merge adds both sides' differences to the ancestor. */
export const addsDifferences = (collection: string | undefined): boolean =>
  collection !== undefined && CONFLICT_STRATEGIES[collection]?.addsDifferences === true;

/** The reader of the strategy table's merges: the content that replaces both revisions, or a refusal. */
export function chooseResolution(collection: string | undefined, id: string, a: Doc, b: Doc, ancestor: Doc | null): Resolution {
  const rule = collection === undefined ? undefined : CONFLICT_STRATEGIES[collection];
  if (rule && (ancestor !== null || !rule.needsAncestor)) return rule.merge(id, a, b, ancestor);
  if (rule?.withoutAncestor !== undefined) throw new ReconciliationRequiredError(id, collection, rule.withoutAncestor);
  return lastWriteWins(a, b);
}
