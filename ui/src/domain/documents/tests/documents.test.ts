import { describe, expect, it } from "vitest";
import { z } from "zod";
import { COLLECTION_NAMES, collectionType, deriveWriteSchema, isCollection, validateDocument, validateForWrite, validateStored } from "../registry";
import { keepValid, stampNewDocument } from "../stamping";
import { SchemaViolationError } from "../violation";
import { COLLECTION_FIXTURES } from "../../../testing/collection-fixtures";

function withExtra(doc: Record<string, unknown>, path: string[]): Record<string, unknown> {
  const copy = structuredClone(doc);
  let node: Record<string, unknown> = copy;
  for (const key of path) node = node[key] as Record<string, unknown>;
  node.unlisted = 1;
  return copy;
}

const omit = (doc: Record<string, unknown>, ...keys: string[]) => Object.fromEntries(Object.entries(doc).filter(([k]) => !keys.includes(k)));

// Collections whose own members name their `db_name`; the others get it only in their stored form.
const OWN_DB_NAME = new Set([
  "receipts", "orders", "menu_payment_intents", "menu_staff_notifications", "kitchen_tickets", "kitchen_events",
  "menu_participants", "menu_receipts", "marketplace_presence", "check_events", "business_day_events",
  "marketplace_events", "stock_events", "retail_stock_events",
]);

describe("collections", () => {
  it("the registry holds the 39 collections in order, each with a fixture", () => {
    expect(COLLECTION_NAMES).toHaveLength(39);
    expect(COLLECTION_NAMES.slice(0, 3)).toEqual(["tables", "floors", "categories"]);
    expect(COLLECTION_NAMES.at(-1)).toBe("retail_stock_events");
    expect(Object.keys(COLLECTION_FIXTURES).sort()).toEqual([...COLLECTION_NAMES].sort());
    expect([isCollection("tables"), isCollection("alldata"), collectionType("users"), collectionType("products")]).toEqual([true, false, "user", null]);
  });

  it.each(COLLECTION_NAMES.map((n) => [n]))("a valid %s document passes its stored and write schemas", (name) => {
    const { doc } = COLLECTION_FIXTURES[name]!;
    expect(() => validateStored(doc)).not.toThrow();
    expect(() => validateForWrite(omit(doc, "_rev"))).not.toThrow();
    expect(() => validateForWrite(omit(doc, "_id", "_rev"))).not.toThrow();
    const fresh = OWN_DB_NAME.has(name) ? omit(doc, "_id", "_rev") : omit(doc, "_id", "_rev", "db_name");
    expect(() => validateDocument(name, fresh, "new")).not.toThrow();
  });

  it.each(COLLECTION_NAMES.map((n) => [n]))("an unlisted member of a %s document fails at the top and nested", (name) => {
    const { doc, nested } = COLLECTION_FIXTURES[name]!;
    expect(() => validateStored(withExtra(doc, []))).toThrow(SchemaViolationError);
    expect(() => validateForWrite(withExtra(doc, []))).toThrow(SchemaViolationError);
    if (nested !== null) expect(() => validateStored(withExtra(doc, nested))).toThrow(SchemaViolationError);
  });

  it.each([
    ["schemaVersion 2 on a table", { schemaVersion: 2 }],
    ["an unsafe integer capacity", { capacity: 2 ** 53 }],
    ["a fractional capacity", { capacity: 1.5 }],
    ["a timestamp with an offset", { createdAt: "2026-03-31T23:00:00+03:00" }],
    ["a foreign type literal", { type: "floor" }],
  ])("%s fails", (_name, change) => {
    expect(() => validateStored({ ...COLLECTION_FIXTURES.tables!.doc, ...change })).toThrow(SchemaViolationError);
  });

  it.each([
    [42, "0042"],
    [7, "0007"],
    ["123456", "123456"],
    [1234567, null],
    ["12a4", null],
    [-1, null],
  ])("a users pincode %j is stored as %j or fails", (pincode, want) => {
    const doc = { ...COLLECTION_FIXTURES.users!.doc, pincode };
    if (want === null) expect(() => validateStored(doc)).toThrow(SchemaViolationError);
    else expect((validateStored(doc) as { pincode: string }).pincode).toBe(want);
  });

  it("the settings union is told by key; AppInformation has no shape and fails", () => {
    const base = COLLECTION_FIXTURES.settings!.doc;
    expect(() => validateStored({ ...base, key: "Categories", value: ["a"] })).not.toThrow();
    expect(() => validateStored({ ...base, key: "Categories", value: [printerLike()] })).toThrow();
    expect(() => validateStored({ ...base, key: "AppInformation", value: {} })).toThrow(SchemaViolationError);
  });

  it("a closure journal over 512 entries fails with its text", () => {
    const base = COLLECTION_FIXTURES.reports!.doc;
    const entries = Object.fromEntries(Array.from({ length: 513 }, (_, i) => [`c${i}`, { occurred_at: "2026-03-31T20:00:00.000Z", amountKurus: 1 }]));
    expect(() => validateStored({ ...base, closure_journal: { entries } })).toThrow("Kapanış günlüğü kapasitesi aşıldı");
  });

  it("the violation names the collection, the id and every path, <root> for the whole", () => {
    const doc = { ...COLLECTION_FIXTURES.tables!.doc, capacity: -1, unlisted: 1 };
    try {
      validateStored(doc);
      expect.unreachable();
    } catch (e) {
      const err = e as SchemaViolationError;
      expect([err.collection, err.docId]).toEqual(["tables", "t1"]);
      expect(err.message).toMatch(/^\[tables t1\] şema ihlali: .*capacity: .*; <root>: /);
    }
    expect(() => validateDocument("tables", 5)).toThrow(/^\[tables\] şema ihlali: <root>: /);
  });

  it.each([
    [validateStored, "[<unknown> x] şema ihlali: db_name: Bilinmeyen koleksiyon: alldata"],
    [validateForWrite, "[<unknown> x] şema ihlali: db_name: Bilinmeyen kiracı koleksiyonu: alldata"],
  ])("a db_name naming no collection fails with the name", (validate, text) => {
    expect(() => validate({ _id: "x", db_name: "alldata" })).toThrow(text);
  });
});

function printerLike() {
  return { name: "x" };
}

describe("writing documents", () => {
  it("a stamped new table passes its new-document schema; readers skip and log an invalid one", () => {
    const own = omit(COLLECTION_FIXTURES.tables!.doc, "_id", "_rev", "db_name", "type", "schemaVersion", "createdAt", "updatedAt", "deviceId", "tenantId");
    const stamped = stampNewDocument("tables", own, { now: "2026-03-31T20:00:00.000Z", deviceId: "device-1", tenantId: "t1" });
    expect(() => validateDocument("tables", stamped, "new")).not.toThrow();
    const lines: string[] = [];
    const kept = keepValid("tables", [COLLECTION_FIXTURES.tables!.doc, { db_name: "tables", _id: "bad" }], validateStored, (l) => lines.push(l));
    expect(kept).toHaveLength(1);
    expect(lines).toHaveLength(1);
    expect(lines[0]).toMatch(/^\[LegacyDataService\.tables\] belge atlandı: \[tables bad\] şema ihlali: /);
  });
});

describe("write schemas", () => {
  it("a stored schema that is no object or union gives no write schema, with the collection named", () => {
    expect(() => deriveWriteSchema("x", z.array(z.string()), ["_rev"])).toThrow("[x] master şeması object/union değil, yazım-anı şeması türetilemiyor.");
  });

  it("the write form of a union keeps every variant strict and only loosens the ids", () => {
    const report = omit(COLLECTION_FIXTURES.reports!.doc, "_id", "_rev");
    expect(() => validateForWrite(report)).not.toThrow();
    expect(() => validateForWrite({ ...report, type: "Activity" })).toThrow(SchemaViolationError);
    expect(() => validateForWrite(omit(report, "tenantId"))).toThrow(SchemaViolationError);
  });
});
