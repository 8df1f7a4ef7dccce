import { describe, expect, it } from "vitest";
import fc from "fast-check";
import { foldBusinessDay, type LooseDayEvent } from "../fold";
import { BUSINESS_DAY_TEXTS as T, buildBusinessDayEvent, closeBusinessDay, judgeCheckEvents, openBusinessDay, openBusinessDayId, openChecksText, type DayContext } from "../rules";
import { compareAuthority, handshakeContractSchema } from "../authority";
import type { CheckProjection } from "../../check/projection-types";

const at = (h: number, m = 0) => `2026-03-${String(10 + Math.floor(h / 24)).padStart(2, "0")}T${String(h % 24).padStart(2, "0")}:${String(m).padStart(2, "0")}:00.000Z`;
const opened = (id: string, h: number, v = 1): LooseDayEvent => ({
  _id: `business-day-event:${id}`, occurredAt: at(h), terminalId: "T1", eventType: "business_day_opened", schemaVersion: v, payload: { label: "x" },
});
const closed = (id: string, target: string, h: number, m = 0): LooseDayEvent => ({
  _id: `business-day-event:${id}`, occurredAt: at(h, m), terminalId: "T1", eventType: "business_day_closed", schemaVersion: 1,
  payload: { targetOpenEventId: `business-day-event:${target}`, openCheckCount: 0 },
});
const D = (id: string) => `business-day-event:${id}`;

describe("business-day fold", () => {
  const cases: [string, LooseDayEvent[], { status: string; current: string | null; anomalies: string[] }][] = [
    ["nothing", [], { status: "none", current: null, anomalies: [] }],
    ["open then close", [opened("d1", 1), closed("c1", "d1", 5)], { status: "closed", current: null, anomalies: [] }],
    // The close's clock ran behind the opening's terminal: it is postponed until the opening is applied.
    ["skewed close before its opening", [opened("d1", 5), closed("c1", "d1", 4)], { status: "closed", current: null, anomalies: [] }],
    ["second opening while open", [opened("d1", 1), opened("d2", 2)], { status: "open", current: D("d1"), anomalies: [`DUPLICATE_OPEN_WHILE_OPEN:${D("d2")}`] }],
    ["late close of the second opening", [opened("d1", 1), opened("d2", 2), closed("c2", "d2", 3)], { status: "closed", current: null, anomalies: [`DUPLICATE_OPEN_WHILE_OPEN:${D("d2")}`] }],
    ["close naming another day", [opened("d1", 1), closed("c1", "dX", 2)], { status: "open", current: D("d1"), anomalies: [`CLOSE_TARGET_MISMATCH:${D("c1")}`] }],
    ["unknown version", [{ ...opened("d1", 1), schemaVersion: 3 }], { status: "none", current: null, anomalies: [`UNKNOWN_SCHEMA_VERSION:${D("d1")}:v3`] }],
    ["unknown type", [{ ...opened("d1", 1), eventType: "odd" }], { status: "none", current: null, anomalies: [`UNKNOWN_EVENT_TYPE:${D("d1")}:odd`] }],
    ["reopen after close", [opened("d1", 1), closed("c1", "d1", 2), opened("d2", 3)], { status: "open", current: D("d2"), anomalies: [] }],
  ];
  it.each(cases)("%s", (_n, events, want) => {
    const s = foldBusinessDay(events);
    expect({ status: s.status, current: s.currentBusinessDayId, anomalies: s.anomalyCodes }).toEqual(want);
  });

  it("gives one state whatever the order or repetition of the events", () => {
    const pool = [opened("d1", 1), closed("c1", "d1", 3), opened("d2", 4), opened("d3", 5), closed("c3", "d3", 6), closed("c2", "d2", 7), closed("cx", "d9", 8)];
    const base = foldBusinessDay(pool);
    fc.assert(
      fc.property(fc.shuffledSubarray(pool, { minLength: pool.length }), fc.array(fc.constantFrom(...pool), { maxLength: 5 }), (perm, dups) => {
        expect(foldBusinessDay([...perm, ...dups])).toEqual(base);
      }),
    );
  });
});

const check = (checkNo: string | null, extra: Partial<CheckProjection> = {}) =>
  ({ checkId: `c-${checkNo}`, checkNo, status: "open", businessDayId: D("d1"), ...extra }) as CheckProjection;

function context(role?: string) {
  const appended: unknown[] = [];
  const ctx: DayContext = {
    ...(role === undefined ? {} : { role }),
    append: async (e) => void appended.push(e),
    nowIso: () => "2026-03-10T22:30:00.000Z",
    newOperationId: () => "op-12345678",
    terminalId: "T1",
    actorId: "A1",
  };
  return { ctx, appended };
}

describe("business-day open and close", () => {
  const open = foldBusinessDay([opened("d1", 1)]);
  const none = foldBusinessDay([]);

  it.each([
    [["1", "2", null, "4", "5", "6"], "6 açık adisyon var (#1, #2, #?, #4, #5 ve 1 hesap daha)"],
    [["1", "2", "3", "4", "5"], "5 açık adisyon var (#1, #2, #3, #4, #5)"],
    [["7"], "1 açık adisyon var (#7)"],
  ])("names up to five open checks and counts the rest, never \"ve 0\": %j", (numbers, head) => {
    expect(openChecksText(numbers.map((n) => check(n)))).toBe(`${head} — iş günü kapatılamaz, önce hepsi ödenmeli/kapatılmalı.`);
  });

  it.each([
    ["satellite opens", "open", none, "secondary", T.notPrimary],
    ["open while open", "open", open, "primary", T.alreadyOpen],
    ["close with nothing open", "close", none, undefined, T.nothingToClose],
    ["satellite closes", "close", open, "secondary", T.notPrimary],
  ] as const)("%s is refused", async (_n, what, state, role, text) => {
    const { ctx, appended } = context(role);
    const r = what === "open" ? await openBusinessDay(state, ctx) : await closeBusinessDay(state, [], ctx);
    expect(r).toEqual({ ok: false, error: text });
    expect(appended).toEqual([]);
  });

  it("opens with the UTC date as label", async () => {
    const { ctx, appended } = context("primary");
    expect(await openBusinessDay(none, ctx)).toEqual({ ok: true, businessDayId: "business-day-event:op-12345678" });
    expect(appended[0]).toMatchObject({ eventType: "business_day_opened", payload: { label: "2026-03-10" }, schemaVersion: 1, db_name: "business_day_events" });
  });

  it("builds a day event only from a sound input", () => {
    const input = { operationId: "op-12345678", eventType: "business_day_opened" as const, terminalId: "T1", actorId: "A1", payload: { label: "2026-03-10" } };
    expect(buildBusinessDayEvent(input, "t")).toMatchObject({ _id: "business-day-event:op-12345678", type: "business_day_event", occurredAt: "t" });
    expect(() => buildBusinessDayEvent({ ...input, operationId: "kısa" }, "t")).toThrow(/Geçersiz operationId/);
    expect(() => buildBusinessDayEvent({ ...input, payload: { label: 5 } }, "t")).toThrow();
    expect(() => buildBusinessDayEvent({ ...input, eventType: "business_day_closed" }, "t")).toThrow();
  });

  it("closes past a frozen check of an earlier day and is blocked by a workable one", async () => {
    const { ctx, appended } = context();
    const frozen = check("9", { businessDayId: D("d0") });
    expect(await closeBusinessDay(open, [frozen, check("3", { status: "closed" })], ctx)).toEqual({ ok: true });
    expect(appended[0]).toMatchObject({ payload: { targetOpenEventId: D("d1"), openCheckCount: 0 } });
    const r = await closeBusinessDay(open, [frozen, check("7")], ctx);
    expect(r).toEqual({ ok: false, error: openChecksText([check("7")]) });
  });
});

describe("open business day id", () => {
  const open = (id: string) => ({ status: "open" as const, currentBusinessDayId: id });
  it.each([
    ["the primary's authority first", [{ status: "closed" as const, currentBusinessDayId: null }, open("rm"), open("fold")], null],
    ["then the read model", [null, open("rm"), open("fold")], "rm"],
    ["then the fold", [null, undefined, open("fold")], "fold"],
    ["nothing known", [null, null, null], null],
  ])("%s", (_n, sources, want) => expect(openBusinessDayId(...sources)).toBe(want));
});

describe("check-event guard", () => {
  const ev = (op: string, eventType: string, day = "today", checkId = "c1") => ({ operationId: op, aggregateId: checkId, businessDayId: day, eventType });
  const days: Record<string, string | null> = { c1: "today", old: "yesterday", fresh: null };
  const cases: [string, string | null, ReturnType<typeof ev>[], string[], string][] = [
    ["no open day", null, [ev("a", "payment_recorded")], [], T.noOpenDay],
    ["payment for yesterday", "today", [ev("a", "payment_recorded", "yesterday")], [], T.otherDay],
    ["same payment already stored", "today", [ev("a", "payment_recorded", "yesterday")], ["a"], "alreadyRecorded"],
    ["open for today on a check id of another day", "today", [ev("a", "ticket_opened", "today", "old")], [], "append"],
    ["line on a check of another day", "today", [ev("a", "ticket_line_added", "today", "old")], [], T.closedCheck],
    ["line on a check with no events", "today", [ev("a", "ticket_line_added", "today", "fresh")], [], "append"],
    ["batch: first refusal decides, one op new", "today", [ev("a", "payment_recorded"), ev("b", "payment_recorded", "yesterday")], ["b"], T.otherDay],
    ["batch: every op stored", "today", [ev("a", "payment_recorded"), ev("b", "payment_recorded", "yesterday")], ["a", "b"], "alreadyRecorded"],
  ];
  it.each(cases)("%s", (_n, openDay, events, stored, want) => {
    const v = judgeCheckEvents(openDay, events, (id) => days[id] ?? null, new Set(stored));
    if (v.kind === "refuse") {
      expect(v.error.name).toBe("ClosedBusinessDayError");
      expect(v.error.message).toBe(want);
    } else expect(v.kind).toBe(want);
  });
});

describe("primary authority", () => {
  it("reads null members as absent and refuses another node", () => {
    const ok = handshakeContractSchema.safeParse({ node: "tezgaro-foundation-primary", dbName: "alldata", protocolVersion: 2, generation: null, deviceId: null, supersededBy: null, platformDeviceId: null });
    expect(ok.success && ok.data.generation).toBe(undefined);
    expect(handshakeContractSchema.safeParse({ node: "other", dbName: "alldata", protocolVersion: 2 }).success).toBe(false);
  });
  it.each([
    [null, { generation: 0, deviceId: "a" }, -1],
    [{ generation: 2, deviceId: "a" }, { generation: 1, deviceId: "z" }, 1],
    [{ generation: 1, deviceId: "a" }, { generation: 1, deviceId: "b" }, -1],
    [null, null, 0],
  ])("compares %j with %j", (a, b, sign) => {
    expect(Math.sign(compareAuthority(a, b))).toBe(sign);
  });
});
