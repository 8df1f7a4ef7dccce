import { describe, expect, it, vi } from "vitest";
import { DiagnosticsReport, LOG_LIMIT, NAME_LIMIT, PENDING_REPORT_KEY, type DiagnosticReport, type GatewayAnswer } from "../report";

function fixture(answers: GatewayAnswer[] = []) {
  const store = new Map<string, string>();
  const sent: DiagnosticReport[] = [];
  const report = new DiagnosticsReport({
    release: "0.1.19",
    labels: () => ({ tenant: "t-1", device: "d-1" }),
    summary: () => ({
      appVersion: "0.1.19",
      runtime: "shell",
      inposPassword: "hunter22",
      ["n".repeat(80)]: "uzun ad",
      syncLastPushAt: "2026-01-05T09:00:00.000Z",
      note: "x".repeat(400),
    }),
    logs: () => [
      { at: "2026-01-05T09:00:00.000Z", level: "info", message: "gönderildi ali@ornek.com https://h/x?token=abc" },
      { at: "2026-01-05T09:00:01.000Z", level: "warn", message: "y".repeat(900) },
    ],
    gateway: {
      async send(r) {
        sent.push(r);
        return answers.shift() ?? { kind: "offline" };
      },
    },
    secure: {
      read: async (k) => store.get(k) ?? null,
      write: async (k, t) => (store.set(k, t), true),
      remove: async (k) => store.delete(k),
    },
  });
  return { report, store, sent };
}

describe("the report carries no secret and no over-long text", () => {
  it("sensitive members hidden, names to 60, values to 300, log lines to 500, labels kept", async () => {
    const { report } = fixture();
    const r = await report.build();
    expect(r).toMatchObject({ release: "0.1.19", tenant: "t-1", device: "d-1" });
    expect(r.location).toBeUndefined();
    expect(r.summary.inposPassword).toBe("[gizli]");
    expect(r.summary["n".repeat(NAME_LIMIT) + "…"]).toBe("uzun ad");
    expect(r.summary.note).toHaveLength(301);
    expect(r.logs[0]!.message).toBe("gönderildi [eposta] https://h/x?[sorgu]");
    expect(r.logs[1]!.message).toHaveLength(LOG_LIMIT + 1);
  });
});

describe("sending: sent, rejected, or kept until the platform can be reached", () => {
  it.each<[string, boolean, GatewayAnswer[], string, boolean]>([
    ["online and accepted", true, [{ kind: "ok", id: "r-1" }], "sent", false],
    ["online and refused", true, [{ kind: "rejected", status: 400 }], "rejected", false],
    ["online but unreachable", true, [{ kind: "offline" }], "queued", true],
    ["offline: the gateway is not asked", false, [{ kind: "ok", id: "never" }], "queued", true],
  ])("%s", async (_name, online, answers, kind, pending) => {
    const { report, sent } = fixture(answers);
    expect((await report.send(online)).kind).toBe(kind);
    expect(await report.hasPending()).toBe(pending);
    expect(sent).toHaveLength(online ? 1 : 0);
  });

  it("a kept report goes when the platform is back, and is removed; a refused one is dropped too", async () => {
    const { report, store } = fixture([{ kind: "offline" }, { kind: "offline" }, { kind: "ok", id: "r-9" }]);
    expect(await report.send(true)).toEqual({ kind: "queued" });
    const kept = JSON.parse(store.get(PENDING_REPORT_KEY)!) as DiagnosticReport;
    expect(kept.summary.inposPassword).toBe("[gizli]");
    expect(await report.flushPending()).toEqual({ kind: "kept" });
    expect(await report.flushPending()).toEqual({ kind: "removed", id: "r-9" });
    expect(await report.flushPending()).toEqual({ kind: "none" });

    const refused = fixture([{ kind: "offline" }, { kind: "rejected", status: 422 }]);
    await refused.report.send(true);
    expect(await refused.report.flushPending()).toEqual({ kind: "removed", id: null });
    expect(await refused.report.hasPending()).toBe(false);
  });

  it("a kept report that is not JSON is removed without being sent", async () => {
    const { report, store, sent } = fixture([{ kind: "ok", id: "x" }]);
    store.set(PENDING_REPORT_KEY, "{kırık");
    expect(await report.flushPending()).toEqual({ kind: "removed", id: null });
    expect(sent).toHaveLength(0);
    expect(store.has(PENDING_REPORT_KEY)).toBe(false);
  });

  it("two sends at once run one after the other", async () => {
    const order: string[] = [];
    let release: () => void = () => {};
    const gate = new Promise<void>((r) => (release = r));
    const { report } = fixture();
    const send = vi.fn(async () => {
      order.push(`start${send.mock.calls.length}`);
      if (send.mock.calls.length === 1) await gate;
      order.push("end");
      return { kind: "ok", id: "r" } as GatewayAnswer;
    });
    (report as unknown as { d: { gateway: { send: typeof send } } }).d.gateway.send = send;
    const a = report.send(true);
    const b = report.send(true);
    await vi.waitFor(() => expect(order).toEqual(["start1"]));
    release();
    await Promise.all([a, b]);
    expect(order).toEqual(["start1", "end", "start2", "end"]);
  });
});
