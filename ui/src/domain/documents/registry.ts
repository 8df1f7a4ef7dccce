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

type Form = "document" | "stored" | "new";

function objectFor(name: string, type: string | null, own: z.ZodRawShape, form: Form): z.ZodObject {
  const typed = type === null ? {} : { type: z.literal(type) };
  const ids = form === "new" ? {} : base;
  const where = form === "stored" ? { db_name: z.literal(name), db_seq: nonNegInt.optional() } : {};
  return z.strictObject({ ...ids, ...meta, ...typed, ...own, ...where });
}

function schemaFor(name: string, c: CollectionFields, form: Form): z.ZodType {
  if ("schemas" in c) return form === "document" ? c.schemas.document : c.schemas.stored;
  if ("fields" in c) return objectFor(name, c.type, c.fields, form);
  const options = c.variants.map((v) => objectFor(name, c.type, v, form));
  const tuple = options as unknown as [z.ZodObject, ...z.ZodObject[]];
  return c.discriminator === undefined ? z.union(tuple) : z.discriminatedUnion(c.discriminator, tuple);
}

const streams = (schema: z.ZodType, type: string): CollectionFields => ({
  type,
  schemas: { document: schema, stored: schema },
});

const ordersStored = schemaFor("orders", M.orders, "stored");

/** Registry order: the order screens list and backups write. */
const DEFINITIONS: [string, CollectionFields][] = [
  ["tables", C.tables], ["floors", C.floors], ["categories", C.categories], ["sub_cats", C.sub_cats],
  ["occations", C.occations], ["products", C.products], ["menu_catalog_overrides", C.menu_catalog_overrides],
  ["recipes", C.recipes], ["checks", S.checks], ["closed_checks", S.closed_checks], ["cashbox", S.cashbox],
  ["cashbox_categories", C.cashbox_categories], ["customers", C.customers], ["credits", C.credits],
  ["users", C.users], ["users_group", C.users_group], ["stocks", C.stocks], ["stocks_cat", C.stocks_cat],
  ["warehouses", C.warehouses], ["endday", S.endday], ["reports", S.reports], ["logs", S.logs],
  ["prints", S.prints], ["receipts", receiptsFields(ordersStored)], ["calls", C.calls],
  ["settings", SETTINGS_COLLECTION], ["orders", M.orders], ["menu_payment_intents", M.menu_payment_intents],
  ["menu_staff_notifications", M.menu_staff_notifications], ["kitchen_tickets", M.kitchen_tickets],
  ["kitchen_events", M.kitchen_events], ["menu_participants", M.menu_participants],
  ["menu_receipts", M.menu_receipts], ["check_events", streams(checkEventSchema, "check_event")],
  ["business_day_events", streams(businessDayEventSchema, "business_day_event")],
  ["marketplace_presence", M.marketplace_presence],
  ["marketplace_events", streams(marketplaceEventSchema, "marketplace_event")],
  ["stock_events", streams(stockEventSchema, "stock_event")],
  ["retail_stock_events", streams(retailStockEventSchema, "retail_stock_event")],
];

export const COLLECTIONS: readonly CollectionEntry[] = DEFINITIONS.map(([name, c]) => {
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

export const COLLECTION_NAMES: readonly string[] = COLLECTIONS.map((c) => c.name);

export function isCollection(name: unknown): name is string {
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

/** Validates a document of a named collection in its document, stored or new form. */
export function validateDocument(collection: string, doc: unknown, form: Form = "document"): unknown {
  const entry = entryOrThrow(collection);
  const schema = form === "stored" ? entry.stored : form === "new" ? entry.newDocument : entry.document;
  return parseOrThrow(schema, doc, collection);
}

/** Validates any stored document by its own `db_name`. */
export function validateStored(doc: unknown): unknown {
  const name = typeof doc === "object" && doc !== null ? (doc as { db_name?: unknown }).db_name : undefined;
  if (!isCollection(name)) throw unknownCollection(doc, `Bilinmeyen koleksiyon: ${String(name)}`);
  return parseOrThrow(entryOrThrow(name).stored, doc, name);
}

/** Validates a document about to be written: `_rev` may be absent, and `_id` too when it carries none. */
export function validateForWrite(doc: unknown): unknown {
  const name = typeof doc === "object" && doc !== null ? (doc as { db_name?: unknown }).db_name : undefined;
  if (!isCollection(name)) throw unknownCollection(doc, `Bilinmeyen kiracı koleksiyonu: ${String(name)}`);
  const schemas = writeSchemas(entryOrThrow(name));
  return parseOrThrow(docId(doc) === undefined ? schemas.withoutId : schemas.withId, doc, name);
}
