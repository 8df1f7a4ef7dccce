import { describe, expect, it } from "vitest";
import { alter, line, open, pay } from "../../../testing/check-events";
import { CASHBOX_LEAD_MS, ResetGuard, UNSENT_TEXT, type GuardRemote, type GuardStore, type StoredDoc } from "..";

const opening = (id: string, at: string): StoredDoc => ({ _id: id, _rev: "1-a", eventType: "business_day_opened", occurredAt: at, payload: { label: id } });
const TODAY = "2026-03-31T06:00:00.000Z";

function store(docs: { days: StoredDoc[]; checks?: StoredDoc[]; cashbox?: StoredDoc[] }): GuardStore {
  return {
    collection: async (name) => (name === "business_day_events" ? docs.days : name === "check_events" ? (docs.checks ?? []) : (docs.cashbox ?? [])),
    tableName: async (id) => (id === "masa-1" ? "Bahçe 1" : null),
  };
}

/** A remote that holds exactly the given ids. */
function remote(holds: Set<string>) {
  const asked: string[][] = [];
  let closed = 0;
  const r: GuardRemote = {
    revsDiff: async (diff) => {
      asked.push(Object.keys(diff));
      return Object.fromEntries(Object.entries(diff).filter(([id]) => !holds.has(id)).map(([id, revs]) => [id, { missing: revs }]));
    },
    close: async () => void closed++,
  };
  return { r, asked, closed: () => closed };
}

function guard(options: { pending?: number | Error; stores?: GuardStore[]; remote?: ReturnType<typeof remote>; openFails?: boolean }) {
  let opened = 0;
  const g = new ResetGuard({
    stores: async () => options.stores ?? [],
    openRemote: async () => {
      opened++;
      if (options.openFails) throw new Error("ECONNREFUSED");
      return options.remote!.r;
    },
    settleCharges: async () => {
      throw new Error("terminal yok");
    },
    countPendingCharges: async () => {
      if (options.pending instanceof Error) throw options.pending;
      return options.pending ?? 0;
    },
    authorize: async () => null,
  });
  return { g, opened: () => opened };
}
const target = { baseUrl: "http://198.18.0.2:5984", pairingKey: "pk" };

describe("the reset guard before a register joins a new primary", () => {
  it("a satellite without charges is ok and nobody is contacted", async () => {
    const { g, opened } = guard({});
    expect(await g.prepareReset({ formerPrimary: false, ...target })).toEqual({ ok: true });
    expect(opened()).toBe(0);
  });

  it.each([
    [2, "Bu cihazda sonucu kesinleşmemiş 2 kart işlemi var."],
    [new Error("depo kapalı"), "karşılaştırılamadı (depo kapalı)"],
  ])("pending charges %s refuse before anything else", async (pending, text) => {
    const { g, opened } = guard({ pending });
    const v = await g.prepareReset({ formerPrimary: true, ...target });
    expect(v.ok).toBe(false);
    expect(!v.ok && v.reason).toContain(text);
    expect(opened()).toBe(0);
  });

  it("a former primary whose last two days reached the new primary is ok, and only those days are compared", async () => {
    const days = [opening("bd-0", "2026-03-29T06:00:00.000Z"), opening("bd-1", "2026-03-30T06:00:00.000Z"), opening("bd-2", TODAY)];
    const old = alter(open(), { businessDayId: "bd-0", _id: "check-event:old" } as never) as unknown as StoredDoc;
    const checks = [old, alter(open(), { businessDayId: "bd-2" } as never) as unknown as StoredDoc];
    const rem = remote(new Set(["bd-1", "bd-2", "check-event:open0001"]));
    const { g } = guard({ stores: [store({ days, checks })], remote: rem });
    expect(await g.prepareReset({ formerPrimary: true, ...target })).toEqual({ ok: true });
    expect(rem.asked.flat()).not.toContain("check-event:old");
    expect(rem.closed()).toBe(1);
  });

  it("one missing check event, a missing cashbox entry 4 minutes before the opening and a missing close are reported", async () => {
    const days = [opening("bd-1", TODAY)];
    const closeEv: StoredDoc = { _id: "bde-close", _rev: "1-c", eventType: "business_day_closed", occurredAt: TODAY, payload: { targetOpenEventId: "bd-1" } };
    const checks = [open(), line("line0001", 1000, 1, 1), pay("pay00001", 1000, "cash", 2)].map((e) => e as unknown as StoredDoc);
    const cashbox: StoredDoc[] = [
      { _id: "cash-4min", _rev: "1-x", createdAt: new Date(Date.parse(TODAY) - 4 * 60_000).toISOString() },
      { _id: "cash-6min", _rev: "1-y", createdAt: new Date(Date.parse(TODAY) - CASHBOX_LEAD_MS - 60_000).toISOString() },
    ];
    const rem = remote(new Set(["bd-1", "check-event:open0001", "check-event:line0001"]));
    const { g } = guard({ stores: [store({ days: [...days, closeEv], checks, cashbox })], remote: rem });
    const v = await g.prepareReset({ formerPrimary: true, ...target });
    expect(v).toEqual({
      ok: false,
      reason: UNSENT_TEXT,
      report: { checks: [{ checkId: "check-1", label: "Bahçe 1", eventCount: 1, paymentKurus: 1000 }], dayEventCount: 1, cashboxCount: 1, paymentKurus: 1000 },
    });
    expect(rem.asked.flat()).not.toContain("cash-6min");
    expect(rem.closed()).toBe(1);
  });

  it("a remote that cannot be reached refuses with the comparison text", async () => {
    const { g } = guard({ stores: [store({ days: [opening("bd-1", TODAY)] })], openFails: true });
    const v = await g.prepareReset({ formerPrimary: true, ...target });
    expect(!v.ok && v.reason).toContain("karşılaştırılamadı (ECONNREFUSED)");
  });

  it("labels of several stores are in Turkish order and the remote is closed after a failing read", async () => {
    const a = alter(open(), { aggregateId: "c-a", _id: "check-event:a" } as never);
    const ç = alter(open(), { aggregateId: "c-ç", _id: "check-event:ç", payload: { tableId: null, ownerId: "ali", checkNo: "T-9", customerName: "Çelik" } } as never);
    const d = alter(open(), { aggregateId: "c-d", _id: "check-event:d", payload: { tableId: null, ownerId: "ali", checkNo: "T-8", customerName: "Demir" } } as never);
    const days = [opening("bd-1", TODAY)];
    const rem = remote(new Set(["bd-1"]));
    const { g } = guard({ stores: [store({ days, checks: [d, a] as never }), store({ days, checks: [ç] as never })], remote: rem });
    const v = await g.prepareReset({ formerPrimary: true, ...target });
    expect(!v.ok && v.report?.checks.map((c) => c.label)).toEqual(["Bahçe 1", "Çelik", "Demir"]);

    const broken: GuardStore = { collection: async () => Promise.reject(new Error("okuma hatası")), tableName: async () => null };
    const rem2 = remote(new Set());
    const v2 = await guard({ stores: [broken], remote: rem2 }).g.prepareReset({ formerPrimary: true, ...target });
    expect(!v2.ok && v2.reason).toContain("(okuma hatası)");
    expect(rem2.closed()).toBe(1);
  });
});
