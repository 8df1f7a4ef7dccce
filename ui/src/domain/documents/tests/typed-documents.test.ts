import { describe, expect, expectTypeOf, it } from "vitest";
import { COLLECTION_FIXTURES } from "../../../testing/collection-fixtures";
import { validateDocument, validateForWrite, validateStored, type DocumentOf } from "../registry";

// Readers take their collection's type out of validation: a reader that needed a cast would read whatever a
// changed schema left behind. The type checks below fail `npm run check`; the values fail the test.
function without(doc: Record<string, unknown>, ...keys: string[]): Record<string, unknown> {
  return Object.fromEntries(Object.entries(doc).filter(([k]) => !keys.includes(k)));
}

describe("documents come out of validation typed", () => {
  it("a stored document narrows by db_name down to its members, settings by key and events by type", () => {
    const printers = validateStored({ ...COLLECTION_FIXTURES.settings!.doc, key: "Printers", value: [] });
    const order = validateStored(COLLECTION_FIXTURES.orders!.doc);
    if (printers.db_name !== "settings" || printers.key !== "Printers") throw new Error("not a printers setting");
    if (order.db_name !== "orders") throw new Error("not an order");
    expectTypeOf(printers.value).toEqualTypeOf<{ name: string; type: string; note: string; device_port: string; mission: string }[]>();
    expectTypeOf(order.items[0]!.quantity).toEqualTypeOf<number>();
    expect([printers.value, order.type]).toEqual([[], "order"]);
    const event = validateStored(COLLECTION_FIXTURES.check_events!.doc);
    if (event.db_name === "check_events" && event.eventType === "ticket_opened") expectTypeOf(event.payload.checkNo).toEqualTypeOf<string>();
    expect(event.db_name).toBe("check_events");
  });

  it("the new form has no ids, the write form optional ones, the document form both", () => {
    const fresh = validateDocument("users", without(COLLECTION_FIXTURES.users!.doc, "_id", "_rev", "db_name"), "new");
    expectTypeOf(fresh).not.toHaveProperty("_id");
    expectTypeOf(fresh.pincode).toEqualTypeOf<string>();
    const table = validateDocument("tables", without(COLLECTION_FIXTURES.tables!.doc, "db_name"));
    expectTypeOf(table.type).toEqualTypeOf<"table">();
    expectTypeOf<DocumentOf<"tables">["_id"]>().toEqualTypeOf<string>();
    const write = validateForWrite(without(COLLECTION_FIXTURES.tables!.doc, "_rev"));
    expectTypeOf(write._rev).toEqualTypeOf<string | undefined>();
    expect([fresh.pincode, table.type, write._id]).toEqual([COLLECTION_FIXTURES.users!.doc.pincode, "table", COLLECTION_FIXTURES.tables!.doc._id]);
  });
});
