import { describe, expect, it } from "vitest";
import { PendingOperationStore } from "../../../data/outbox";
import { memoryDb } from "../../../testing/pouch-fixtures";
import { archiveCheckProjections, archiveFile, ARCHIVE_TEXTS, parseArchive } from "../../../domain/business-day/day-summary";
import { DayArchiveUploadQueue, DeviceArchiveStore, readerWithFallback, type PlatformUpload } from "..";

const files = () => {
  const m = new Map<string, string>();
  return { m, io: { write: async (n: string, t: string) => void m.set(n, t), read: async (n: string) => m.get(n)!, exists: async (n: string) => m.has(n) } };
};

describe("day archive", () => {
  it.each(["12a", "", "12345678901234567", "../1", "1.5"])("refuses the archive name %j", async (name) => {
    expect(() => archiveFile(name)).toThrow(ARCHIVE_TEXTS.badName(name));
    const r = await new DeviceArchiveStore(files().io).read(name);
    expect(r.kind).toBe("error");
  });

  it("stores, reads back, falls back when the device has none, and refuses a foreign section", async () => {
    const f = files();
    const store = new DeviceArchiveStore(f.io);
    await store.write("1775000000000", [{ database: "cashbox", docs: [{ _id: "a" }] }]);
    expect([...f.m.keys()]).toEqual(["days/1775000000000.json"]);
    expect(await store.read("1775000000000")).toEqual({ kind: "ok", archive: [{ database: "cashbox", docs: [{ _id: "a" }] }] });
    const reader = readerWithFallback(store, { read: async () => ({ kind: "offline" }) });
    expect(await reader.read("1")).toEqual({ kind: "offline" });
    expect(() => parseArchive([{ database: "users2", docs: [] }])).toThrow(ARCHIVE_TEXTS.unknownCollection);
    expect(() => parseArchive([{ database: "cashbox", docs: [1] }])).toThrow(ARCHIVE_TEXTS.notAnObject);
    expect(archiveCheckProjections([{ database: "check_events", docs: [{ _id: "bozuk" }] }])).toEqual([]);
  });
});

describe("archive upload queue", () => {
  function queue(answers: PlatformUpload[], device: DeviceArchiveStore | null = null) {
    const pending = new PendingOperationStore(memoryDb("outbox"));
    const calls: string[] = [];
    const warnings: string[] = [];
    const q = new DayArchiveUploadQueue({
      pending,
      uploader: () => ({ upload: async (day) => (calls.push(day), answers.shift() ?? { kind: "ok" }) }),
      device,
      nowIso: () => "2026-04-01T09:00:00.000Z",
      log: { warn: (t) => void warnings.push(t) },
    });
    return { q, pending, calls, warnings };
  }
  const archive = [{ database: "cashbox", docs: [] }];

  it("the first unauthorized answer ends the round; the rest stay queued", async () => {
    const { q, pending, calls } = queue([{ kind: "unauthorized" }]);
    for (const n of ["1", "2", "3"]) await pending.record("day-archive-upload", n, { dataFile: n, businessDayId: `day-${n}`, archive }, "2026-04-01");
    expect(await q.retryPending()).toEqual({ uploaded: 0, queued: 0, rejected: 0, unauthorized: 1 });
    expect(calls).toEqual(["day-1"]);
    expect((await pending.listPending("day-archive-upload")).map((r) => r.idempotencyKey)).toEqual(["1", "2", "3"]);
    expect(await q.retryPending()).toEqual({ uploaded: 3, queued: 0, rejected: 0, unauthorized: 0 });
    expect(await pending.listPending("day-archive-upload")).toEqual([]);
  });

  it("an enqueued upload runs, then the others; a final refusal or a missing device copy drops the record", async () => {
    const f = files();
    const device = new DeviceArchiveStore(f.io);
    const { q, pending, calls } = queue([{ kind: "offline" }, { kind: "error", cause: new Error("HTTP 413"), retryable: false }], device);
    await pending.record("day-archive-upload", "5", { dataFile: "5", businessDayId: "day-5" }, "2026-04-01");
    await pending.record("day-archive-upload", "6", { dataFile: "x" }, "2026-04-01");
    await device.write("7", archive);
    const r = await q.enqueue("7", "day-7", archive, true);
    expect(r.queued).toBe(true);
    expect(await r.attempt).toBe("queued");
    expect(calls).toEqual(["day-7", "day-7"]);
    const left = await pending.listPending("day-archive-upload");
    expect(left).toEqual([]);
    const failed = await Promise.all(["5", "6", "7"].map((k) => pending.record("day-archive-upload", k, {}, "x")));
    expect(failed.map((d) => d.lastError)).toEqual(["cihaz yedeği bulunamadı", "bekleyen kayıt biçimi bozuk", "HTTP 413"]);
  });
});
