import { describe, expect, it } from "vitest";
import { Observable } from "../../../shared/observable";
import { BandBridge, chooseGateway, watchWaiterCalls, type StaffNotification } from "..";

const NOW = Date.UTC(2026, 11, 19, 18, 0, 0);
const call = (id: string, extra: Partial<StaffNotification> = {}): StaffNotification => ({
  _id: id, kind: "WAITER_CALL", status: "OPEN", createdAt: new Date(NOW - 5_000).toISOString(), checkId: "c1", ...extra,
});

function bridgeRig(reply: () => Promise<{ ok: boolean; result?: string; error?: string }>) {
  const sent: { url: string; table: string; callId: string }[] = [];
  const acknowledged: string[] = [];
  const notes: string[] = [];
  const bridge = new BandBridge({
    gateway: async () => ({ url: "http://127.0.0.1:9/" }),
    call: async (g, c) => (sent.push({ url: g.url, table: c.table, callId: c.callId }), reply()),
    acknowledge: async (id) => void acknowledged.push(id),
    nowMs: () => NOW,
    log: { warn: () => undefined },
  });
  return { bridge, sent, acknowledged, notes, notify: (t: string) => void notes.push(t) };
}
const settle = () => new Promise((r) => setImmediate(r));

describe("band gateway choice", () => {
  it.each([
    ["a desktop primary without an override", "shell", "primary", null, { url: "http://n", token: "t" }, null],
    ["a desktop primary whose native gateway runs, even with an override", "shell", "primary", "http://o", { url: "http://n", token: "t" }, null],
    ["a desktop primary whose native gateway is down, with an override", "shell", "primary", "http://o", null, { url: "http://o" }],
    ["a satellite with an override (no token)", "shell", "secondary", "http://o", { url: "http://n", token: "t" }, { url: "http://o" }],
    ["a satellite without one", "shell", "secondary", null, { url: "http://n", token: "t" }, { url: "http://n", token: "t" }],
    ["a browser with an override", "web", "browser", "http://o", null, { url: "http://o" }],
    ["a browser without one", "web", "browser", null, null, null],
  ] as const)("%s", async (_name, runtime, role, override, native, expected) => {
    expect(await chooseGateway({ runtime, role: () => role, override: () => override, native: async () => native })).toEqual(expected);
  });
});

describe("band bridge", () => {
  it("sends an open call once, never one 91 s old, and skips what is not an open call", async () => {
    const rig = bridgeRig(async () => ({ ok: true, result: "muted" }));
    const list = new Observable<readonly StaffNotification[]>([]);
    const labels = new Map([["c1", { tableId: "t1", name: "1" }]]);
    const timers = { nowMs: () => NOW, after: () => () => undefined };
    watchWaiterCalls({ notifications: list, tableOf: (c) => labels.get(c) ?? null }, rig.bridge, rig.notify, timers);
    list.set([
      call("w1"),
      call("old", { createdAt: new Date(NOW - 91_000).toISOString() }),
      call("ack", { acknowledgedAt: "2026-12-19T17:59:59.000Z" }),
      call("done", { status: "RESOLVED" }),
      call("bill", { kind: "BILL_REQUEST" }),
      call("nocheck", { checkId: null }),
    ]);
    list.set([call("w1", { _rev: "2" } as Partial<StaffNotification>), call("old")]);
    await settle();
    expect(rig.sent.map((s) => [s.callId, s.table])).toEqual([["w1", "1"], ["nocheck", "?"]]);
    expect(rig.notes).toEqual([]);
    expect(rig.acknowledged).toEqual([]);
  });

  it("holds a call back until its check is known, at most 5 s", async () => {
    const rig = bridgeRig(async () => ({ ok: true, result: "muted" }));
    let now = NOW;
    const due: (() => void)[] = [];
    const timers = { nowMs: () => now, after: (fn: () => void) => (due.push(fn), () => undefined) };
    const list = new Observable<readonly StaffNotification[]>([call("w1"), call("w2", { checkId: "c-yok" })]);
    const checks = new Observable<unknown>(0);
    const labels = new Map<string, { tableId: string; name: string }>();
    watchWaiterCalls({ notifications: list, checks, tableOf: (c) => labels.get(c) ?? null }, rig.bridge, rig.notify, timers);
    await settle();
    expect(rig.sent).toEqual([]);
    labels.set("c1", { tableId: "t1", name: "Bahçe 5" });
    checks.set(1);
    await settle();
    expect(rig.sent.map((s) => [s.callId, s.table])).toEqual([["w1", "Bahçe 5"]]);
    now += 5_000;
    due.shift()!();
    await settle();
    expect(rig.sent.map((s) => [s.callId, s.table])).toEqual([["w1", "Bahçe 5"], ["w2", "?"]]);
  });

  it("acknowledges an accepted call and notes the failures", async () => {
    const cases: [() => Promise<{ ok: boolean; result?: string; error?: string }>, string[], string[]][] = [
      [async () => ({ ok: true, result: "accepted" }), ["w1"], ["Garson geliyor: masa 1"]],
      [async () => ({ ok: false, error: "HTTP 401" }), [], ["Bileklik çağrısı gönderilemedi: HTTP 401"]],
      [async () => ({ ok: false }), [], ["Bileklik çağrısı gönderilemedi: bilinmeyen hata"]],
      [async () => ({ ok: true, result: "timeout" }), [], []],
      [() => Promise.reject(new TypeError("fetch failed")), [], ["Bileklik gateway'ine ulaşılamadı: fetch failed"]],
    ];
    for (const [reply, acknowledged, notes] of cases) {
      const rig = bridgeRig(reply);
      await rig.bridge.dispatch(call("w1"), "1", rig.notify);
      expect(rig.acknowledged).toEqual(acknowledged);
      expect(rig.notes).toEqual(notes);
    }
  });
});
