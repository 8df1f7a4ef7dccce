import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { OperationStore, openOutboxDatabase, type OperationDoc } from "../../../data/outbox";
import { MemoryPouch } from "../../../testing/pouch-fixtures";
import { virtualTimers } from "../../../testing/memory-gateway";
import type { PouchDatabase } from "../../../infrastructure/pouchdb";
import { Operations, invalidOperationId, OPERATION_TEXTS } from "../operations";
import { AUTO_FLUSH_MS, Outbox, POISON_ATTEMPTS, type Delivery, type OutboxUpstream } from "../outbox";

let db: PouchDatabase;
let store: OperationStore;
beforeEach(() => {
  db = openOutboxDatabase({ pouch: MemoryPouch, adapter: "memory" });
  store = new OperationStore(db);
});
afterEach(async () => {
  await db.destroy();
});

let clock = 0;
const nowIso = () => new Date(Date.UTC(2026, 0, 5, 9, 0, clock++)).toISOString();
const operations = () => new Operations({ store, deviceId: "dev-1", nowIso, uuid: () => "0000-1111" });

/** A hub that answers each delivery from a list, and records what it was handed. */
function hub(answers: Delivery[] | ((doc: OperationDoc) => Delivery)) {
  const seen: Record<string, unknown>[] = [];
  const upstream: OutboxUpstream = {
    async putOperation(doc) {
      seen.push(doc as unknown as Record<string, unknown>);
      return typeof answers === "function" ? answers(doc) : (answers.shift() ?? { ok: true, alreadyExisted: false });
    },
  };
  return { upstream, seen };
}

describe("recording refuses a malformed operation and never makes a second document", () => {
  it.each([
    ["7 characters", "abcdefg", false],
    ["8 characters", "abcdefgh", true],
    ["64 characters", "a".repeat(64), true],
    ["65 characters", "a".repeat(65), false],
    ["a dot", "abcd.efgh", false],
    ["underscore and dash", "op_1-2345", true],
  ])("id of %s", async (_name, id, accepted) => {
    const r = operations().record({ operationId: id, kind: "k", payload: 1 });
    if (accepted) await expect(r).resolves.toMatchObject({ alreadyRecorded: false, doc: { _id: `operation:${id}` } });
    else await expect(r).rejects.toThrow(invalidOperationId(id));
  });

  it("the refusal names the id and the pattern between slashes", () => {
    expect(invalidOperationId("x.y")).toBe('Geçersiz operationId: "x.y". Beklenen desen: /^[A-Za-z0-9_-]{8,64}$/');
  });

  it("a blank kind is refused", async () => {
    await expect(operations().record({ operationId: "abcdefgh", kind: "  ", payload: null })).rejects.toThrow(OPERATION_TEXTS.emptyKind);
  });

  it("the same id twice leaves one document, the first, and says it was already recorded", async () => {
    const ops = operations();
    await ops.record({ operationId: "same-op-1", kind: "first", payload: 1 });
    const again = await ops.record({ operationId: "same-op-1", kind: "second", payload: 2 });
    expect(again).toMatchObject({ alreadyRecorded: true, doc: { kind: "first", payload: 1 } });
    expect(await ops.counts()).toEqual({ pending: 1, sent: 0, failed: 0 });
  });

  it("a sample is an op- id with its note and device", async () => {
    const { doc } = await operations().recordSample();
    expect(doc).toMatchObject({
      operationId: "op-0000-1111", kind: "sample.operation", deviceId: "dev-1",
      payload: { note: "foundation örnek operasyon", deviceId: "dev-1" },
      outbox: { status: "pending", attempts: 0, lastError: null, sentAt: null },
    });
  });
});

describe("flush delivers each operation once, oldest first", () => {
  it("sends pending and failed by createdAt text, without outbox or revision, and marks them", async () => {
    const ops = operations();
    await ops.record({ operationId: "second-op", kind: "k", payload: 2 });
    await ops.record({ operationId: "first-op-x", kind: "k", payload: 1 });
    // The stored times decide the order, not the order of recording.
    const second = await store.getByOperationId("second-op");
    await db.put({ ...second!, createdAt: "2026-01-05T10:00:00.000Z" });
    await store.markFailed("first-op-x", "önceki hata");
    const { upstream, seen } = hub([{ ok: true, alreadyExisted: false }, { ok: true, alreadyExisted: true }]);
    const r = await new Outbox({ store, nowIso, timers: virtualTimers().timers, reportSwallowed: vi.fn() }).flush(upstream);
    expect(r).toEqual({ attempted: 2, sent: 2, failed: 0, poisoned: 0 });
    expect(seen.map((d) => d.operationId)).toEqual(["first-op-x", "second-op"]);
    const stored = await store.getByOperationId("first-op-x");
    expect(stored?.outbox).toMatchObject({ status: "sent", attempts: 2, lastError: null });
    expect(stored?.outbox.sentAt).toEqual(expect.any(String));
    // The second flush has nothing left to send.
    expect(await new Outbox({ store, nowIso, timers: virtualTimers().timers, reportSwallowed: vi.fn() }).flush(upstream)).toEqual({ attempted: 0, sent: 0, failed: 0, poisoned: 0 });
  });

  it(`an operation failed ${POISON_ATTEMPTS} times is never sent again and counts as poisoned`, async () => {
    await operations().record({ operationId: "poisoned-1", kind: "k", payload: 0 });
    const { upstream, seen } = hub(() => ({ ok: false, error: "HTTP 500" }));
    const outbox = new Outbox({ store, nowIso, timers: virtualTimers().timers, reportSwallowed: vi.fn() });
    for (let i = 0; i < POISON_ATTEMPTS; i++) expect(await outbox.flush(upstream)).toMatchObject({ attempted: 1, failed: 1 });
    expect(await outbox.flush(upstream)).toEqual({ attempted: 0, sent: 0, failed: 0, poisoned: 1 });
    expect(seen).toHaveLength(POISON_ATTEMPTS);
    expect((await store.getByOperationId("poisoned-1"))?.outbox).toMatchObject({ status: "failed", attempts: POISON_ATTEMPTS, lastError: "HTTP 500" });
  });

  it("a refused pairing key stops the round: the later operations keep their state", async () => {
    const ops = operations();
    for (const id of ["refused-a", "refused-b", "refused-c"]) await ops.record({ operationId: id, kind: "k", payload: id });
    const { upstream, seen } = hub([{ ok: false, error: "Eşleştirme anahtarı reddedildi (401).", retryable: false }]);
    const r = await new Outbox({ store, nowIso, timers: virtualTimers().timers, reportSwallowed: vi.fn() }).flush(upstream);
    expect(r).toEqual({ attempted: 1, sent: 0, failed: 1, poisoned: 0 });
    expect(seen).toHaveLength(1);
    expect((await store.getByOperationId("refused-b"))?.outbox).toEqual({ status: "pending", attempts: 0, lastError: null, sentAt: null });
    expect(await ops.counts()).toEqual({ pending: 2, sent: 0, failed: 1 });
  });

  it("a retryable failure goes on to the next operation; a throwing hub counts as a failure", async () => {
    const ops = operations();
    for (const id of ["retry-a1", "retry-b1"]) await ops.record({ operationId: id, kind: "k", payload: id });
    let n = 0;
    const upstream: OutboxUpstream = {
      async putOperation() {
        if (n++ === 0) throw new Error("bağlantı koptu");
        return { ok: true, alreadyExisted: false };
      },
    };
    expect(await new Outbox({ store, nowIso, timers: virtualTimers().timers, reportSwallowed: vi.fn() }).flush(upstream)).toEqual({ attempted: 2, sent: 1, failed: 1, poisoned: 0 });
    expect((await store.getByOperationId("retry-a1"))?.outbox.lastError).toBe("bağlantı koptu");
  });

  it("a flush during a flush gets the running one's result and delivers nothing twice", async () => {
    await operations().record({ operationId: "single-1", kind: "k", payload: 0 });
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const seen: string[] = [];
    const upstream: OutboxUpstream = {
      async putOperation(doc) {
        seen.push(doc.operationId);
        await gate;
        return { ok: true, alreadyExisted: false };
      },
    };
    const outbox = new Outbox({ store, nowIso, timers: virtualTimers().timers, reportSwallowed: vi.fn() });
    const a = outbox.flush(upstream);
    const b = outbox.flush(upstream);
    expect(b).toBe(a);
    release();
    expect(await b).toMatchObject({ sent: 1 });
    expect(seen).toEqual(["single-1"]);
  });
});

/** Lets the promise turns of a round that already failed run out. */
const settled = () => new Promise((r) => setTimeout(r, 0));

describe("auto-flush", () => {
  it("runs every interval, reports attempts, logs the first failure of a run only, and stops", async () => {
    const { rt, timers } = virtualTimers();
    const reportSwallowed = vi.fn();
    const failing = { listByStatus: vi.fn().mockRejectedValue(new Error("depo kapalı")) };
    const broken = new Outbox({ store: { ...store, listByStatus: failing.listByStatus } as unknown as OperationStore, nowIso, timers, reportSwallowed });
    const stopBroken = broken.startAutoFlush(hub([]).upstream, AUTO_FLUSH_MS);
    for (let i = 0; i < 3; i++) {
      rt.advance(AUTO_FLUSH_MS);
      await vi.waitFor(() => expect(failing.listByStatus).toHaveBeenCalledTimes(2 * (i + 1)));
      await settled();
    }
    await vi.waitFor(() => expect(reportSwallowed).toHaveBeenCalledTimes(1));
    expect(reportSwallowed).toHaveBeenCalledWith("outbox.auto_flush", expect.any(Error));
    stopBroken();

    await operations().record({ operationId: "auto-op-1", kind: "k", payload: 0 });
    const onAttempted = vi.fn();
    const stop = new Outbox({ store, nowIso, timers, reportSwallowed }).startAutoFlush(hub([]).upstream, AUTO_FLUSH_MS, onAttempted);
    rt.advance(AUTO_FLUSH_MS - 1);
    expect(onAttempted).not.toHaveBeenCalled();
    rt.advance(1);
    await vi.waitFor(() => expect(onAttempted).toHaveBeenCalledWith({ attempted: 1, sent: 1, failed: 0, poisoned: 0 }));
    rt.advance(AUTO_FLUSH_MS);
    stop();
    rt.advance(AUTO_FLUSH_MS * 3);
    // Nothing was left to attempt after the first round, so the callback came once.
    expect(onAttempted).toHaveBeenCalledTimes(1);
  });
});
