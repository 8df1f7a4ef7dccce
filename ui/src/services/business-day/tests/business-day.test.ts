import { describe, expect, it } from "vitest";
import { ClosedBusinessDayError } from "../../../shared/error-kinds";
import { BusinessDayLock, guardedCheckEventRepository, type CheckEventRepository } from "..";
import type { GuardedEvent } from "../../../domain/business-day/rules";
import { ev, open } from "../../../testing/check-events";

function gate() {
  let release!: () => void;
  const done = new Promise<void>((r) => (release = r));
  return { done, release };
}
const settle = () => new Promise((r) => setTimeout(r, 0));

describe("business-day lock", () => {
  it("grants S1 and S2 together, X waits for both, S3 waits for X", async () => {
    const lock = new BusinessDayLock();
    const order: string[] = [];
    const g = { s1: gate(), s2: gate(), x: gate(), s3: gate() };
    const hold = (name: keyof typeof g) => async () => {
      order.push(`${name}+`);
      await g[name].done;
      order.push(`${name}-`);
    };
    const runs = [lock.runShared(hold("s1")), lock.runShared(hold("s2")), lock.runExclusive(hold("x")), lock.runShared(hold("s3"))];
    await settle();
    expect(order).toEqual(["s1+", "s2+"]);
    g.s3.release();
    g.s1.release();
    await settle();
    expect(order).toEqual(["s1+", "s2+", "s1-"]);
    g.s2.release();
    await settle();
    expect(order).toEqual(["s1+", "s2+", "s1-", "s2-", "x+"]);
    g.x.release();
    await Promise.all(runs);
    expect(order.slice(4)).toEqual(["x+", "x-", "s3+", "s3-"]);
    expect(lock.holders()).toEqual({ shared: 0, exclusive: false, waiting: 0 });
  });

  it("releases after a failing holder", async () => {
    const lock = new BusinessDayLock();
    await expect(lock.runExclusive(() => Promise.reject(new Error("boom")))).rejects.toThrow("boom");
    expect(await lock.runShared(() => 7)).toBe(7);
  });
});

type E = GuardedEvent & { _id: string };
function memoryRepo(stored: ReturnType<typeof ev>[]): CheckEventRepository<E> & { appended: E[]; reads: string[] } {
  const appended: E[] = [];
  const reads: string[] = [];
  return {
    appended,
    reads,
    async append(e) {
      appended.push(e);
      return { alreadyRecorded: false };
    },
    async appendBatch(es) {
      appended.push(...es);
      return es.map(() => ({ alreadyRecorded: false }));
    },
    async eventsOfCheck(id) {
      reads.push(id);
      return stored.filter((e) => e.aggregateId === id);
    },
    async storedOperationIds(ids) {
      return new Set(ids.filter((id) => stored.some((e) => e.operationId === id)));
    },
  };
}
const pay = (op: string, day: string): E => ({ _id: `check-event:${op}`, operationId: op, aggregateId: "check-1", businessDayId: day, eventType: "payment_recorded" });

describe("guarded check-event repository", () => {
  const yesterday = [open(), ev("payy0001", "payment_recorded", { paymentId: "p", method: "cash", amount: 1, discount: 0 }, 3)];

  it("refuses a payment of yesterday's check after today's opening, unless it was stored", async () => {
    const repo = memoryRepo(yesterday);
    const guarded = guardedCheckEventRepository(repo, new BusinessDayLock(), () => "bd-2");
    await expect(guarded.append(pay("newpay01", "bd-2"))).rejects.toBeInstanceOf(ClosedBusinessDayError);
    await expect(guarded.append(pay("payy0001", "bd-1"))).resolves.toEqual({ alreadyRecorded: true });
    await expect(guarded.appendBatch([pay("payy0001", "bd-1"), pay("newpay02", "bd-1")])).rejects.toThrow(/kapandı/);
    expect(repo.appended).toEqual([]);
  });

  it("passes reads through to a repository with private state, and appends a sound event with the read it judged on", async () => {
    const read = new Set<string>();
    class Repo {
      #appended: E[] = [];
      handed: ReadonlySet<string> | undefined;
      async append(e: E) {
        this.#appended.push(e);
        return { alreadyRecorded: false };
      }
      async appendBatch(es: readonly E[], stored?: ReadonlySet<string>) {
        this.handed = stored;
        return Promise.all(es.map((e) => this.append(e)));
      }
      async eventsOfCheck() {
        return [open()];
      }
      async storedOperationIds() {
        return read;
      }
      count() {
        return this.#appended.length;
      }
    }
    const guarded = guardedCheckEventRepository(new Repo(), new BusinessDayLock(), () => "bd-1");
    await expect(guarded.appendBatch([pay("today001", "bd-1"), pay("today002", "bd-1")])).resolves.toHaveLength(2);
    expect(guarded.count()).toBe(2);
    expect(guarded.handed).toBe(read);
  });

  it("takes a check's day from what the read model knows and reads the store only for a check it lacks", async () => {
    // check-1 is stored under bd-1; check-2 has no stored events at all.
    const cases: { name: string; known: Record<string, string | null>; check: string; reads: string[]; outcome: "written" | "refused" }[] = [
      { name: "known, today's", known: { "check-1": "bd-2" }, check: "check-1", reads: [], outcome: "written" },
      { name: "known, yesterday's", known: { "check-1": "bd-1" }, check: "check-1", reads: [], outcome: "refused" },
      { name: "known without a day", known: { "check-1": null }, check: "check-1", reads: ["check-1"], outcome: "refused" },
      { name: "unknown, stored under yesterday", known: {}, check: "check-1", reads: ["check-1"], outcome: "refused" },
      { name: "unknown, nothing stored", known: {}, check: "check-2", reads: ["check-2"], outcome: "written" },
    ];
    for (const c of cases) {
      const repo = memoryRepo(yesterday);
      const guarded = guardedCheckEventRepository(repo, new BusinessDayLock(), () => "bd-2", (id) => c.known[id]);
      const events = [
        { ...pay(`${c.check}-p1`, "bd-2"), aggregateId: c.check },
        { ...pay(`${c.check}-p2`, "bd-2"), aggregateId: c.check },
      ];
      const result = guarded.appendBatch(events).then(() => "written", () => "refused");
      expect(await result, c.name).toBe(c.outcome);
      expect(repo.reads, c.name).toEqual(c.reads);
      expect(repo.appended.length, c.name).toBe(c.outcome === "written" ? 2 : 0);
    }
  });

  it("waits behind a day close and then sees the new day", async () => {
    const lock = new BusinessDayLock();
    let day = "bd-1";
    const repo = memoryRepo([open()]);
    const guarded = guardedCheckEventRepository(repo, lock, () => day);
    const closing = gate();
    const close = lock.runExclusive(async () => {
      await closing.done;
      day = "bd-2";
    });
    const write = guarded.append(pay("later001", "bd-1"));
    await settle();
    expect(repo.appended).toEqual([]);
    closing.release();
    await close;
    await expect(write).rejects.toThrow(/kapandı/);
  });
});
