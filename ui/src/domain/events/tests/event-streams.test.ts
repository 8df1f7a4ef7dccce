import { describe, expect, it } from "vitest";
import { checkEventSchema } from "../check-events";
import { compareEvents, compareUtf8, orderEvents } from "../order";
import { buildCheckEvent, sameContent, upgradeBusinessDayEventToV2, upgradeCheckEventToV2 } from "../upgrade";
import { classifyAppend, completeCheckEvent, OperationConflictError } from "../append";
import { belongsToBusinessDay, retentionScope } from "../retention";
import { SchemaViolationError } from "../../documents/violation";
import { COLLECTION_NAMES, validateStored } from "../../documents/registry";
import { ev } from "../../../testing/check-events";

const identity = { tenantId: "t1", locationId: "l1" };
const input = (operationId: string) => ({
  operationId,
  terminalId: "T1",
  actorId: "ali",
  aggregateId: "check-1",
  businessDayId: "bd-1",
  eventType: "payment_recorded",
  payload: { paymentId: "p1", method: "cash", amount: 12.345, discount: 0 },
});

describe("event streams", () => {
  it.each([
    ["abc", false],
    ["abcdefgh", true],
    ["a".repeat(64), true],
    ["a".repeat(65), false],
    ["abcd efgh", false],
  ])("operation id %j is accepted only by the pattern (%s)", (id, ok) => {
    const build = () => buildCheckEvent(input(id), "2026-03-31T20:00:00.000Z", 2);
    if (ok) expect(build()._id).toBe(`check-event:${id}`);
    else expect(build).toThrow(`Geçersiz operationId: "${id}". Beklenen desen: /^[A-Za-z0-9_-]{8,64}$/`);
  });

  it("a version-1 payment of 12.345 lira upgrades to 1235 kuruş with TRY", () => {
    const v1 = { ...ev("pay00001", "payment_recorded", { paymentId: "p1", method: "cash", amount: 12.345, discount: 0 }, 1), schemaVersion: 1 };
    const v2 = upgradeCheckEventToV2(v1, identity);
    expect(v2).toMatchObject({ schemaVersion: 2, currency: "TRY", tenantId: "t1", payload: { amount: 1235, discount: 0 } });
    expect(checkEventSchema.safeParse(v2).success).toBe(true);
  });

  it("a version-1 opening without a channel upgrades with the table channel", () => {
    const v1 = { ...ev("open0001", "ticket_opened", { tableId: "m", ownerId: "o", checkNo: "1" }, 0), schemaVersion: 1 };
    expect(upgradeCheckEventToV2(v1, identity).channel).toBe("table");
  });

  it.each([
    [upgradeCheckEventToV2, "upgradeCheckEventToV2: desteklenmeyen schemaVersion 3 (check-event:x)"],
    [upgradeBusinessDayEventToV2, "upgradeBusinessDayEventToV2: desteklenmeyen schemaVersion 3 (check-event:x)"],
  ])("an unknown version is refused by the upgrade", (upgrade, text) => {
    expect(() => upgrade({ ...ev("x", "ticket_opened", {}, 0), _id: "check-event:x", schemaVersion: 3 }, identity)).toThrow(text);
  });

  it("the lira event and its kuruş twin are the same content; another amount is a conflict", () => {
    const payload = (amount: number) => ({ paymentId: "p1", method: "cash", amount, discount: 0 });
    const v1 = { ...ev("pay00001", "payment_recorded", payload(12.5), 1), schemaVersion: 1 };
    expect(sameContent(v1, ev("pay00001", "payment_recorded", payload(1250), 1))).toBe(true);
    expect(sameContent(v1, ev("pay00001", "payment_recorded", payload(1251), 1))).toBe(false);
  });

  it("a check event carrying a meta member is invalid", () => {
    const good = upgradeCheckEventToV2({ ...ev("open0001", "ticket_opened", { tableId: "m", ownerId: "o", checkNo: "1" }, 0), schemaVersion: 1 }, identity);
    expect(checkEventSchema.safeParse(good).success).toBe(true);
    expect(checkEventSchema.safeParse({ ...good, createdAt: "2026-03-31T20:00:00.000Z" }).success).toBe(false);
    expect(checkEventSchema.safeParse({ ...good, payload: { ...good.payload, extra: 1 } }).success).toBe(false);
  });

  const opened = (schemaVersion: number, extra: Record<string, unknown> = {}) => ({
    ...ev("open0001", "ticket_opened", { tableId: "m", ownerId: "o", checkNo: "1" }, 0),
    schemaVersion,
    ...(schemaVersion === 1 ? {} : { tenantId: "t", locationId: "l", currency: "TRY", channel: "table" }),
    ...extra,
  });
  const dayOpened = (schemaVersion: number, extra: Record<string, unknown> = {}) => ({
    _id: "business-day-event:open0001",
    _rev: "1-a",
    type: "business_day_event",
    db_name: "business_day_events",
    schemaVersion,
    operationId: "open0001",
    eventType: "business_day_opened",
    terminalId: "T1",
    actorId: "ali",
    occurredAt: "2026-03-31T08:00:00.000Z",
    payload: { label: "31 Mart" },
    ...extra,
  });
  const refusal = (collection: string, id: string, what: string) => `[${collection} ${id}] şema ihlali: ${what}`;
  const check = (what: string) => refusal("check_events", "check-event:open0001", what);
  const day = (what: string) => refusal("business_day_events", "business-day-event:open0001", what);
  it.each([
    ["a version-2 check event with an unlisted payload member", opened(2, { payload: { tableId: "m", ownerId: "o", checkNo: "1", x: 1 } }), check('payload: Unrecognized key: "x"')],
    ["a version-2 opening without its channel", opened(2, { channel: undefined }), check("<root>: Invalid input")],
    ["a version-1 check event with a meta member", opened(1, { createdAt: "x" }), check('<root>: Unrecognized key: "createdAt"')],
    ["a version-3 check event", opened(3), check("<root>: Invalid input")],
    ["a check event of an unknown type", opened(2, { eventType: "ticket_exploded" }), check("<root>: Invalid input")],
    ["a version-2 day event with an unlisted payload member", dayOpened(2, { tenantId: "t", locationId: "l", payload: { label: "x", y: 1 } }), day('payload: Unrecognized key: "y"')],
    ["a version-1 day event carrying a tenant", dayOpened(1, { tenantId: "t" }), day('<root>: Unrecognized key: "tenantId"')],
    ["a version-2 day event without its location", dayOpened(2, { tenantId: "t" }), day("<root>: Invalid input")],
  ])("%s is refused with the text it has always had", (_name, doc, text) => {
    let thrown: unknown;
    try {
      validateStored(JSON.parse(JSON.stringify(doc)));
    } catch (e) {
      thrown = e;
    }
    expect(thrown).toBeInstanceOf(SchemaViolationError);
    expect((thrown as Error).message).toBe(text);
  });

  it.each([
    ["check event", opened(1)],
    ["check event", opened(2)],
    ["day event", dayOpened(1)],
    ["day event", dayOpened(2, { tenantId: "t", locationId: "l" })],
  ])("a stored %s of either version passes", (_name, doc) => {
    expect(validateStored(doc)).toEqual(doc);
  });

  it("order compares UTF-8 bytes, not the locale, and the last read of an _id wins", () => {
    const a = { ...ev("aaaaaaaa", "x", {}, 1), terminalId: "Z" };
    const b = { ...ev("bbbbbbbb", "x", {}, 1), terminalId: "a" };
    expect(compareEvents(a, b)).toBeLessThan(0);
    const first = ev("cccccccc", "x", { n: 1 }, 2);
    const last = { ...first, payload: { n: 2 } };
    const read = (e: { payload: unknown; terminalId: string }) => (e.payload as { n?: number }).n ?? e.terminalId;
    expect(orderEvents([b, first, a, last]).map(read)).toEqual(["Z", "a", 2]);
  });

  it.each([
    ["plain texts", "T1"],
    ["byte-order keys", "T\u{1F600}"],
  ])("an attempt's events of one time are in the order it wrote them, on %s", (_name, terminal) => {
    const at = (id: string, terminalId = terminal) => ({ _id: `check-event:${id}`, occurredAt: "2026-03-31T20:00:00.000Z", terminalId });
    const written = [at("a1-open"), at("a1-line-2"), at("a1-line-10"), at("a1-pay"), at("a1-close"), at("a1-reverse"), at("a10-open"), at("b-x")];
    const ordered = orderEvents([...written].reverse()).map((e) => e._id);
    expect(ordered).toEqual(written.map((e) => e._id));
    for (let i = 1; i < written.length; i++) expect(compareEvents(written[i - 1]!, written[i]!)).toBeLessThan(0);
  });

  it.each([
    ["a character above U+FFFF after one of U+E000–U+FFFF", "\u{1F600}", "\uFFFD", 1],
    ["U+E000 after U+D7FF", "\uE000", "\uD7FF", 1],
    ["a prefix first", "2026-03-31T20:00", "2026-03-31T20:00:00", -1],
    ["ASCII by byte", "B", "a", -1],
  ])("texts order by their UTF-8 bytes: %s", (_name, x, y, sign) => {
    expect(Math.sign(compareUtf8(x, y))).toBe(sign);
    expect(Math.sign(compareUtf8(x, y))).toBe(Math.sign(Buffer.compare(Buffer.from(x), Buffer.from(y))));
  });
});

describe("business-day retention", () => {
  it("every collection keeps the scope it has always had", () => {
    const scopes = Object.fromEntries(COLLECTION_NAMES.map((name) => [name, retentionScope(name)]));
    const day = (names: string[], scope: string) => Object.fromEntries(names.map((n) => [n, scope]));
    expect(scopes).toEqual({
      ...Object.fromEntries(COLLECTION_NAMES.map((n) => [n, "persistent"])),
      ...day(["checks", "closed_checks", "cashbox", "logs", "prints", "receipts", "marketplace_events"], "dailyLog"),
      ...day(["orders", "menu_payment_intents", "menu_staff_notifications", "menu_receipts", "kitchen_tickets", "kitchen_events", "menu_participants"], "checkId"),
      check_events: "businessDayId",
      business_day_events: "businessDayEvent",
    });
    expect(Object.values(scopes).filter((s) => s === "persistent")).toHaveLength(39 - 16);
  });

  const day = { businessDayId: "bd-1", openedAtMs: Date.parse("2026-03-31T06:00:00Z"), closedAtMs: Date.parse("2026-04-01T03:00:00Z"), checkIds: new Set(["check-1"]) };
  it.each([
    ["cashbox", {}, true],
    ["cashbox", { businessDayId: "bd-0" }, false],
    ["cashbox", { businessDayId: "" }, true],
    ["tables", { businessDayId: "bd-1" }, false],
    ["check_events", { businessDayId: "bd-1" }, true],
    ["check_events", {}, false],
    ["orders", { checkId: "check-1" }, true],
    ["orders", { checkId: "check-2" }, false],
    ["business_day_events", { _id: "bd-1" }, true],
    ["business_day_events", { _id: "x", payload: { targetOpenEventId: "bd-1" } }, true],
    ["business_day_events", { _id: "x", eventType: "business_day_opened", occurredAt: "2026-03-31T12:00:00Z" }, true],
    ["business_day_events", { _id: "x", eventType: "business_day_opened", occurredAt: "2026-04-01T03:00:00Z" }, false],
    ["business_day_events", { _id: "x", eventType: "business_day_opened", occurredAt: "dün" }, false],
  ])("a %s document %j is cut with the day: %s", (collection, doc, want) => {
    expect(belongsToBusinessDay(collection, doc, day)).toBe(want);
  });
});

describe("appending check events", () => {
  const paid = (amount: number, schemaVersion: number) => ({
    ...ev("pay00001", "payment_recorded", { paymentId: "p1", method: "cash", amount, discount: 0 }, 1),
    schemaVersion,
  });

  it("a version-1 retry of a stored version-2 event is already recorded, another amount is a conflict", () => {
    const stored = completeCheckEvent(paid(1250, 2));
    expect(classifyAppend(undefined, stored)).toBe("new");
    expect(classifyAppend(stored, paid(12.5, 1))).toBe("alreadyRecorded");
    expect(() => classifyAppend(stored, paid(12.51, 1))).toThrow(OperationConflictError);
  });

  it("a version-2 event without identity is completed as local, the opening with the table channel", () => {
    const opened = completeCheckEvent(ev("open0001", "ticket_opened", { tableId: "m", ownerId: "o", checkNo: "1" }, 0));
    expect(opened).toMatchObject({ tenantId: "local", locationId: "local", currency: "TRY", channel: "table" });
    expect(checkEventSchema.safeParse(opened).success).toBe(true);
  });
});
