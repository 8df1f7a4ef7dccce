import { z } from "zod";
import { checkEventSchema } from "../events/check-events";
import {
  businessDayEventSchema,
  marketplaceEventSchema,
  retailStockEventSchema,
  stockEventSchema,
} from "../events/stream-schemas";
import type { CollectionFields } from "./collection-shape";
import { CATALOG_COLLECTIONS as C } from "./collections-catalog";
import { MENU_COLLECTIONS as M } from "./collections-menu";
import { receiptsFields, SALES_COLLECTIONS as S } from "./collections-sales";
import { SETTINGS_COLLECTION } from "./collections-settings";
import { nonNegInt, text1, timestamp } from "./primitives";
import { parseOrThrow, SchemaViolationError } from "./violation";

const base = { _id: text1, _rev: text1 };
const meta = {
  schemaVersion: z.literal(1),
  createdAt: timestamp,
  updatedAt: timestamp,
  deviceId: text1,
  tenantId: text1,
};
const dbSeq = nonNegInt.optional();

export interface CollectionEntry {
  name: string;
  type: string | null;
  /** base + meta + the collection's own members */
  document: z.ZodType;
  /** the document with its `db_name` and optional `db_seq` */
  stored: z.ZodType;
  /** the document before it is first stored: no `_id`, no `_rev` */
  newDocument: z.ZodType;
}

export type Form = "document" | "stored" | "new";

function objectFor(name: string, type: string | null, own: z.ZodRawShape, form: Form): z.ZodObject {
  const typed = type === null ? {} : { type: z.literal(type) };
  const ids = form === "new" ? {} : base;
  const where = form === "stored" ? { db_name: z.literal(name), db_seq: dbSeq } : {};
  return z.strictObject({ ...ids, ...meta, ...typed, ...own, ...where });
}

function schemaFor(name: string, c: CollectionFields, form: Form): z.ZodType {
  if ("schemas" in c) return form === "document" ? c.schemas.document : c.schemas.stored;
  if ("fields" in c) return objectFor(name, c.type, c.fields, form);
  const options = c.variants.map((v) => objectFor(name, c.type, v, form));
  const tuple = options as unknown as [z.ZodObject, ...z.ZodObject[]];
  return c.discriminator === undefined ? z.union(tuple) : z.discriminatedUnion(c.discriminator, tuple);
}

const streams = <S extends z.ZodType, T extends string>(schema: S, type: T) =>
  ({ type, schemas: { document: schema, stored: schema } }) as const;

const ordersStored = schemaFor("orders", M.orders, "stored") as z.ZodType<StoredOf<"orders", typeof M.orders>>;

/** Registry order: the order screens list and backups write. */
const DEFINITIONS = {
  tables: C.tables,
  floors: C.floors,
  categories: C.categories,
  sub_cats: C.sub_cats,
  occations: C.occations,
  products: C.products,
  menu_catalog_overrides: C.menu_catalog_overrides,
  recipes: C.recipes,
  checks: S.checks,
  closed_checks: S.closed_checks,
  cashbox: S.cashbox,
  cashbox_categories: C.cashbox_categories,
  customers: C.customers,
  credits: C.credits,
  users: C.users,
  users_group: C.users_group,
  stocks: C.stocks,
  stocks_cat: C.stocks_cat,
  warehouses: C.warehouses,
  endday: S.endday,
  reports: S.reports,
  logs: S.logs,
  prints: S.prints,
  receipts: receiptsFields(ordersStored),
  calls: C.calls,
  settings: SETTINGS_COLLECTION,
  orders: M.orders,
  menu_payment_intents: M.menu_payment_intents,
  menu_staff_notifications: M.menu_staff_notifications,
  kitchen_tickets: M.kitchen_tickets,
  kitchen_events: M.kitchen_events,
  menu_participants: M.menu_participants,
  menu_receipts: M.menu_receipts,
  check_events: streams(checkEventSchema, "check_event"),
  business_day_events: streams(businessDayEventSchema, "business_day_event"),
  marketplace_presence: M.marketplace_presence,
  marketplace_events: streams(marketplaceEventSchema, "marketplace_event"),
  stock_events: streams(stockEventSchema, "stock_event"),
  retail_stock_events: streams(retailStockEventSchema, "retail_stock_event"),
} as const satisfies Record<string, CollectionFields>;

// The documents' types, read off the same descriptors the schemas are built from, so that every reader gets its
// collection's type out of validation and none needs a cast.
type Definitions = typeof DEFINITIONS;
export type CollectionName = keyof Definitions & string;
type TypeShape<T> = [T] extends [string] ? { type: z.ZodLiteral<T> } : unknown;
type WhereShape<N extends string> = { db_name: z.ZodLiteral<N>; db_seq: typeof dbSeq };
type ShapeFor<N extends string, T, Own, F extends Form> = F extends "stored"
  ? typeof base & typeof meta & TypeShape<T> & Own & WhereShape<N>
  : F extends "document"
    ? typeof base & typeof meta & TypeShape<T> & Own
    : typeof meta & TypeShape<T> & Own;
type Parsed<Shape> = Shape extends z.core.$ZodShape ? z.output<z.ZodObject<Shape, z.core.$strict>> : never;
type WithoutIds<D> = D extends unknown ? Omit<D, "_id" | "_rev"> : never;
type OutputOf<N extends string, C, F extends Form> = C extends { type: infer T; fields: infer Own }
  ? Parsed<ShapeFor<N, T, Own, F>>
  : C extends { type: infer T; variants: readonly (infer V)[] }
    ? V extends unknown
      ? Parsed<ShapeFor<N, T, V, F>>
      : never
    : C extends { schemas: { document: infer D extends z.ZodType; stored: infer St extends z.ZodType } }
      ? F extends "document"
        ? z.output<D>
        : F extends "stored"
          ? z.output<St>
          : WithoutIds<z.output<St>>
      : never;
type StoredOf<N extends string, C> = OutputOf<N, C, "stored">;

/** A collection's document in one of its forms, as validation returns it. */
export type DocumentOf<N extends CollectionName, F extends Form = "document"> = OutputOf<N, Definitions[N], F>;
export type StoredDocumentOf<N extends CollectionName> = DocumentOf<N, "stored">;
/** Any stored document; its `db_name` tells the collection and narrows the type. */
export type StoredDocument = { [N in CollectionName]: StoredDocumentOf<N> }[CollectionName];
/** A stored document about to be written: `_rev` may be absent, and `_id` too when the store is to make one. */
export type WriteDocumentOf<N extends CollectionName> = WithoutIds<StoredDocumentOf<N>> & { _id?: string; _rev?: string };
export type WriteDocument = { [N in CollectionName]: WriteDocumentOf<N> }[CollectionName];

export const COLLECTIONS: readonly CollectionEntry[] = Object.entries(DEFINITIONS).map(([name, c]: [string, CollectionFields]) => {
  const stored = schemaFor(name, c, "stored");
  return {
    name,
    type: c.type,
    document: schemaFor(name, c, "document"),
    stored,
    newDocument: "schemas" in c ? deriveWriteSchema(name, stored, ["_id", "_rev"], true) : schemaFor(name, c, "new"),
  };
});
const BY_NAME = new Map(COLLECTIONS.map((c) => [c.name, c]));

export const COLLECTION_NAMES = COLLECTIONS.map((c) => c.name) as readonly CollectionName[];

export function isCollection(name: unknown): name is CollectionName {
  return typeof name === "string" && BY_NAME.has(name);
}

export function collectionType(name: string): string | null {
  return BY_NAME.get(name)?.type ?? null;
}

export function collectionEntry(name: string): CollectionEntry | undefined {
  return BY_NAME.get(name);
}

/** Loosens (or drops) the id members of a stored schema, through unions, for documents being written. */
export function deriveWriteSchema(name: string, stored: z.ZodType, keys: readonly string[], omit = false): z.ZodType {
  if (stored instanceof z.ZodObject) {
    const mask = Object.fromEntries(keys.map((k) => [k, true as const])) as Record<"_id", true>;
    return omit ? stored.omit(mask) : stored.partial(mask);
  }
  if (stored instanceof z.ZodUnion) {
    const options = stored.options.map((o) => deriveWriteSchema(name, o as z.ZodType, keys, omit));
    const disc = (stored.def as { discriminator?: string }).discriminator;
    const tuple = options as unknown as [z.ZodObject, ...z.ZodObject[]];
    return disc === undefined ? z.union(tuple) : z.discriminatedUnion(disc, tuple);
  }
  throw new Error(`[${name}] master şeması object/union değil, yazım-anı şeması türetilemiyor.`);
}

const writeCache = new Map<string, { withId: z.ZodType; withoutId: z.ZodType }>();

function writeSchemas(entry: CollectionEntry) {
  let cached = writeCache.get(entry.name);
  if (cached === undefined) {
    cached = {
      withId: deriveWriteSchema(entry.name, entry.stored, ["_rev"]),
      withoutId: deriveWriteSchema(entry.name, entry.stored, ["_id", "_rev"]),
    };
    writeCache.set(entry.name, cached);
  }
  return cached;
}

function docId(doc: unknown): string | undefined {
  const id = typeof doc === "object" && doc !== null ? (doc as { _id?: unknown })._id : undefined;
  return typeof id === "string" ? id : undefined;
}

function unknownCollection(doc: unknown, text: string): SchemaViolationError {
  return new SchemaViolationError("<unknown>", docId(doc), [{ path: ["db_name"], message: text }]);
}

function entryOrThrow(name: string): CollectionEntry {
  const entry = BY_NAME.get(name);
  if (entry === undefined) throw unknownCollection(undefined, `Bilinmeyen koleksiyon: ${name}`);
  return entry;
}

// The schemas are built from the descriptors at run time, so their parse results are typed here, once, from the
// same descriptors; everything past this boundary is typed.

/** Validates a document of a named collection in its document, stored or new form. */
export function validateDocument<N extends CollectionName, F extends Form = "document">(
  collection: N,
  doc: unknown,
  form?: F,
): DocumentOf<N, F> {
  const entry = entryOrThrow(collection);
  const schema = form === "stored" ? entry.stored : form === "new" ? entry.newDocument : entry.document;
  return parseOrThrow(schema, doc, collection) as DocumentOf<N, F>;
}

/** Validates any stored document by its own `db_name`. */
export function validateStored(doc: unknown): StoredDocument {
  const name = typeof doc === "object" && doc !== null ? (doc as { db_name?: unknown }).db_name : undefined;
  if (!isCollection(name)) throw unknownCollection(doc, `Bilinmeyen koleksiyon: ${String(name)}`);
  return parseOrThrow(entryOrThrow(name).stored, doc, name) as StoredDocument;
}

/** Validates a document about to be written: `_rev` may be absent, and `_id` too when it carries none. */
export function validateForWrite(doc: unknown): WriteDocument {
  const name = typeof doc === "object" && doc !== null ? (doc as { db_name?: unknown }).db_name : undefined;
  if (!isCollection(name)) throw unknownCollection(doc, `Bilinmeyen kiracı koleksiyonu: ${String(name)}`);
  const schemas = writeSchemas(entryOrThrow(name));
  return parseOrThrow(docId(doc) === undefined ? schemas.withoutId : schemas.withId, doc, name) as WriteDocument;
}
