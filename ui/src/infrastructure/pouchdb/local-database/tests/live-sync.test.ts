import { afterEach, describe, expect, it } from "vitest";
import {
  BACKOFF_MAX_MS,
  nextBackoff,
  openRegistry,
  startLiveSync,
  withPlugins,
  type LiveSync,
  type PouchConstructor,
  type PouchDatabase,
  type PouchDoc,
  type ProjectDocuments,
} from "../..";
import { installPlatformRuntime, manualRuntime, resetPlatformRuntime, systemRuntime } from "../../../runtime";
import { MemoryPouch, refusing } from "../../../../testing/pouch-fixtures";

const Pouch = MemoryPouch;
let n = 0;
const memory = (name: string): PouchDatabase => new Pouch(`${name}-ls-${++n}`, { adapter: "memory" });
const registry = () => openRegistry({ deviceId: "d", tenantId: () => null }, { pouch: Pouch, adapter: "memory", prefix: `ls${++n}_` });
const projectNothing: ProjectDocuments = async () => ({ failed: [] });

/** Waits for a state of the engine: each turn lets the replication's own timers and callbacks run. */
async function until(what: () => boolean, turns = 3000): Promise<void> {
  for (let i = 0; i < turns; i++) {
    if (what()) return;
    await new Promise((r) => setTimeout(r, 2));
  }
  throw new Error("the awaited state never came");
}

let engines: LiveSync[] = [];
const start = (o: Parameters<typeof startLiveSync>[0]) => {
  const e = startLiveSync(o);
  engines.push(e);
  return e;
};
afterEach(async () => {
  for (const e of engines) e.cancel();
  engines = [];
  resetPlatformRuntime();
});

describe("back-off", () => {
  it("draws its first delay in [500, 1000] and never above 30,000 ms", () => {
    let d = 0;
    let max = 0;
    for (let i = 0; i < 10_000; i++) {
      const next = nextBackoff(i % 40 === 0 ? 0 : d);
      if (i % 40 === 0) expect(next).toBeGreaterThanOrEqual(500), expect(next).toBeLessThanOrEqual(1000);
      max = Math.max(max, next);
      d = next;
    }
    expect(max).toBeLessThanOrEqual(BACKOFF_MAX_MS);
    expect(max).toBeGreaterThan(BACKOFF_MAX_MS / 2);
    expect([nextBackoff(0, () => 0), nextBackoff(0, () => 1), nextBackoff(40_000, () => 1)]).toEqual([500, 1000, 30_000]);
  });
});

describe("live sync", () => {
  it("projects two overlapping pull batches in pull order, and counts both directions", async () => {
    installPlatformRuntime(systemRuntime());
    const local = memory("l");
    const remote = memory("r");
    await remote.bulkDocs(Array.from({ length: 700 }, (_, i) => ({ _id: `p${String(i).padStart(4, "0")}`, db_name: "products" })));
    const order: string[] = [];
    let releaseFirst!: () => void;
    const firstHeld = new Promise<void>((r) => (releaseFirst = r));
    let calls = 0;
    const project: ProjectDocuments = async (docs) => {
      const mine = ++calls;
      order.push(`start ${mine} ${docs[0]!._id}`);
      if (mine === 1) await firstHeld;
      order.push(`end ${mine}`);
      return { failed: [] };
    };
    const engine = start({ local, remote, registry: registry(), project });
    await until(() => engine.getStatus().docsPulled === 700);
    const waiting = engine.getStatus().pendingProjections;
    expect(waiting).toBeGreaterThanOrEqual(2);
    expect(order).toEqual(["start 1 p0000"]);
    releaseFirst();
    await until(() => engine.getStatus().pendingProjections === 0);
    // One task at a time, in the order the batches were pulled.
    expect(order.filter((_, i) => i % 2 === 1)).toEqual(Array.from({ length: calls }, (_, i) => `end ${i + 1}`));
    const firsts = order.filter((e) => e.startsWith("start")).map((e) => e.split(" ")[2]!).filter((id) => id !== "undefined");
    expect(firsts).toEqual([...firsts].sort());
    expect(calls).toBe(waiting);
    await local.put({ _id: "local-1" });
    await until(() => engine.getStatus().docsPushed === 1);
    expect(engine.getStatus().lastPushAt).not.toBeNull();
    await remote.get("local-1");
  });

  it("retries documents that failed to project with the next batch, and forgets deleted ones", async () => {
    installPlatformRuntime(systemRuntime());
    const local = memory("l");
    const remote = memory("r");
    const seen: string[][] = [];
    const project: ProjectDocuments = async (docs) => {
      seen.push(docs.map((d) => d._id));
      return { failed: docs.filter((d) => d._id === "bad" && seen.length === 1).map((d) => ({ id: d._id, error: "şema" })) };
    };
    const engine = start({ local, remote, registry: registry(), project });
    await remote.put({ _id: "bad", v: 1 });
    await until(() => engine.getStatus().lastProjectionError !== null);
    expect(engine.getStatus().lastProjectionError?.message).toBe("bad: şema");
    await remote.put({ _id: "next" });
    await until(() => seen.length === 2 && engine.getStatus().pendingProjections === 0);
    expect(seen[1]).toEqual(["next", "bad"]);
    expect(engine.getStatus().lastProjectionError).toBeNull();
  });

  it("keeps pendingChanges at 0 after a design document edit, and counts a denied document", async () => {
    installPlatformRuntime(systemRuntime());
    const local = memory("l");
    const remote = refusing(memory("r"), "refused");
    const engine = start({ local, remote, registry: registry(), project: projectNothing });
    await local.put({ _id: "a" });
    await until(() => engine.getStatus().docsPushed === 1 && engine.getStatus().pendingChanges === 0);
    await local.put({ _id: "_design/idx", views: {} });
    await until(() => engine.getStatus().state === "idle" && engine.getStatus().pendingChanges === 0);
    await local.put({ _id: "refused", eventType: "payment_recorded" });
    await until(() => engine.getStatus().docsDenied === 1);
    expect(engine.getStatus().lastDenied).toMatchObject({ docId: "refused", reason: "İş günü kapalı" });
    await expect(remote.get("_design/idx")).rejects.toMatchObject({ status: 404 });
  });

  /** An engine on two memory databases whose timers (whenPushed's bounds) fire only when the test says so. */
  function boundedEngine() {
    installPlatformRuntime(systemRuntime());
    const local = memory("l");
    const remote = memory("r");
    const bounds: (() => void)[] = [];
    const after = (fn: () => void) => (bounds.push(fn), () => undefined);
    return { local, remote, bounds, engine: start({ local, remote, registry: registry(), project: projectNothing, after }) };
  }

  it("settles whenPushed once a write is on the remote; at once before the push caught up; at its bound when the push stalls", async () => {
    // A settled wait before the test fires a bound was not the bound's.
    const { local, remote, bounds, engine } = boundedEngine();
    await engine.whenPushed(250);
    expect(bounds).toEqual([]);
    await until(() => engine.getStatus().state === "idle");
    const ids = Array.from({ length: 10 }, (_, i) => `check-event:o-${i}`);
    await local.bulkDocs(ids.map((_id) => ({ _id, db_name: "check_events" })));
    await engine.whenPushed(250);
    const onRemote = await remote.allDocs({ include_docs: false });
    expect(onRemote.rows.map((r) => r.id)).toEqual(expect.arrayContaining(ids));
    expect(bounds).toHaveLength(1);
    await until(() => engine.getStatus().state === "idle" && engine.getStatus().pendingChanges === 0);

    const stalled = remote.bulkDocs.bind(remote);
    remote.bulkDocs = (() => new Promise(() => undefined)) as unknown as typeof remote.bulkDocs;
    await local.put({ _id: "check-event:late", db_name: "check_events" });
    let settled = false;
    void engine.whenPushed(250).then(() => (settled = true));
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 2));
    expect(settled).toBe(false);
    bounds.at(-1)!();
    await until(() => settled);
    remote.bulkDocs = stalled;
  });

  it("does not take a write landing as the push pauses for pushed: whenPushed waits for the push to write it", async () => {
    const { local, remote, bounds, engine } = boundedEngine();
    await until(() => engine.getStatus().state === "idle");
    // The engine's next read of the local sequence (the one the push's pause makes; the replicator's own reads are
    // let through) answers just after a write the push has not seen yet, and that the remote never takes.
    const info = local.info.bind(local);
    let landed = false;
    let landing: (() => Promise<unknown>) | null = async () => {
      remote.bulkDocs = (() => new Promise(() => undefined)) as unknown as typeof remote.bulkDocs;
      await local.put({ _id: "check-event:landing", db_name: "check_events" });
      landed = true;
    };
    local.info = async () => {
      const write = new Error().stack?.includes("live-sync.ts") ? landing : null;
      const before = await info();
      if (write === null) return before;
      landing = null;
      await write();
      return { ...before, update_seq: Number(before.update_seq) + 1 };
    };
    await local.put({ _id: "check-event:first", db_name: "check_events" });
    await until(() => landed);
    let settled = false;
    void engine.whenPushed(250).then(() => (settled = true));
    for (let i = 0; i < 20; i++) await new Promise((r) => setTimeout(r, 2));
    expect([settled, (await remote.allDocs({})).rows.map((r) => r.id)]).toEqual([false, ["check-event:first"]]);
    bounds.at(-1)!();
    await until(() => settled);
  });

  it("resolves stopped() within 3,000 ms of virtual time when the replication never ends", async () => {
    const runtime = manualRuntime();
    installPlatformRuntime(runtime);
    // A remote whose every request stays unanswered: the replication can never complete.
    const hanging = new Pouch("http://198.18.0.9:5984/alldata", { fetch: () => new Promise<Response>(() => undefined) });
    const engine = startLiveSync({ local: memory("l"), remote: hanging, registry: registry(), project: projectNothing });
    engine.cancel();
    let stopped = false;
    void engine.stopped().then(() => (stopped = true));
    await Promise.resolve();
    runtime.advance(2999);
    await Promise.resolve();
    expect(stopped).toBe(false);
    runtime.advance(1);
    await until(() => stopped);
    expect(engine.getStatus().state).toBe("connecting");
  });

  it("restarts after an error with the back-off delay, on virtual time", async () => {
    const runtime = manualRuntime();
    installPlatformRuntime(runtime);
    const local = memory("l");
    const remote = memory("r");
    const delays: number[] = [];
    const sync = local.sync.bind(local);
    let starts = 0;
    // The first replication fails at once; the second is a real one.
    local.sync = ((r: PouchDatabase, opts: Record<string, unknown>) => {
      starts++;
      const s = sync(r, opts);
      if (starts === 1) queueMicrotask(() => (s as unknown as { emit(e: string, a: unknown): void }).emit("error", new Error("bağlantı koptu")));
      return s;
    }) as typeof local.sync;
    const engine = startLiveSync({
      local, remote, registry: registry(), project: projectNothing,
      retryDelay: (d) => (delays.push(d), 1500),
    });
    await until(() => engine.getStatus().state === "error");
    expect(engine.getStatus().lastError).toBe("bağlantı koptu");
    expect(delays).toEqual([0]);
    runtime.advance(1499);
    expect(starts).toBe(1);
    runtime.advance(1);
    expect(starts).toBe(2);
    await remote.put({ _id: "after" } as PouchDoc);
    await until(() => engine.getStatus().docsPulled === 1);
    engine.cancel();
  });
});
