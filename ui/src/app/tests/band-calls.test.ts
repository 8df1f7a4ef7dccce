import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, afterEach, beforeEach, describe, expect, it } from "vitest";
import { bandGatewayClient, type BandFetch } from "../../infrastructure/band-calls";
import { installPlatformRuntime, manualRuntime, resetPlatformRuntime, systemRuntime, type ManualRuntime } from "../../infrastructure/runtime";
import { BandBridge, type StaffNotification } from "../../services/waiter-calls";

const NOW = Date.UTC(2026, 11, 19, 18, 0, 0);
const call = (id: string, extra: Partial<StaffNotification> = {}): StaffNotification => ({
  _id: id, kind: "WAITER_CALL", status: "OPEN", createdAt: new Date(NOW - 5_000).toISOString(), checkId: "c1", ...extra,
});

describe("band gateway client", () => {
  let rt: ManualRuntime;
  beforeEach(() => installPlatformRuntime((rt = manualRuntime(NOW))));
  afterEach(() => resetPlatformRuntime());

  it("posts the call with a token only when one is not blank, and gives up 30 s after", async () => {
    const sent: { url: string; headers: Record<string, string>; body: string; signal: AbortSignal }[] = [];
    let answer: (v: Awaited<ReturnType<BandFetch>>) => void = () => undefined;
    const client = bandGatewayClient(async (url, init) => {
      sent.push({ url, ...init });
      return new Promise((resolve, reject) => {
        answer = resolve;
        init.signal.addEventListener("abort", () => reject(new Error("aborted")));
      });
    });
    const first = client.call({ url: "http://127.0.0.1:8787/", token: "   " }, { table: "1", callId: "w1" });
    answer({ ok: true, status: 200, json: async () => ({ ok: true, result: "accepted", accepted_by: "b1" }) });
    expect(await first).toEqual({ ok: true, result: "accepted", acceptedBy: "b1" });
    expect(sent[0]).toMatchObject({ url: "http://127.0.0.1:8787/call", headers: { "content-type": "application/json" } });
    expect(sent[0]!.headers).not.toHaveProperty("x-band-token");
    expect(JSON.parse(sent[0]!.body)).toEqual({ table: "1", call_id: "w1", timeout_sec: 20 });

    const second = client.call({ url: "http://127.0.0.1:8787", token: " tok " }, { table: "2", callId: "w2" });
    expect(sent[1]!.headers["x-band-token"]).toBe("tok");
    rt.advance(29_999);
    expect(sent[1]!.signal.aborted).toBe(false);
    rt.advance(1);
    await expect(second).rejects.toThrow("aborted");

    const third = client.call({ url: "http://g" }, { table: "3", callId: "w3" });
    answer({ ok: false, status: 401, json: async () => ({}) });
    expect(await third).toEqual({ ok: false, error: "HTTP 401" });
  });
});

const SIM = join(__dirname, "..", "..", "..", "..", "build", "bin", "tzg-band-sim");

describe.skipIf(!existsSync(SIM))("band calls against the simulated gateway", () => {
  let sim: ChildProcess | null = null;
  const work = mkdtempSync(join(tmpdir(), "u12-band-"));
  afterAll(() => {
    sim?.kill();
    rmSync(work, { recursive: true, force: true });
  });

  it("a call accepted on a simulated band acknowledges its notification", async () => {
    installPlatformRuntime(systemRuntime());
    const key = "000102030405060708090a0b0c0d0e0f";
    writeFileSync(join(work, "band.json"), JSON.stringify({ bands: [{ id: "b1", label: "Bar", address: "AA:BB:CC:DD:EE:01", auth_key_hex: key }] }));
    writeFileSync(join(work, "scenario.json"), JSON.stringify({ b1: { reject_after_call_alert_ms: 50 } }));
    sim = spawn(SIM, ["--config", join(work, "band.json"), "--scenario", join(work, "scenario.json"), "--port", "0", "--token-out", join(work, "token"), "--write-log", join(work, "writes.jsonl")], { stdio: ["pipe", "pipe", "pipe"] });
    const port = await new Promise<number>((resolve, reject) => {
      createInterface({ input: sim!.stdout! }).on("line", (line) => {
        const m = /Gateway yayında -> http:\/\/127\.0\.0\.1:(\d+)/.exec(line);
        if (m) resolve(Number(m[1]));
      });
      sim!.once("exit", (code) => reject(new Error(`tzg-band-sim ended: ${code}`)));
    });
    const url = `http://127.0.0.1:${port}`;
    // The band connects on its own; the gateway's status says when.
    for (;;) {
      const token = existsSync(join(work, "token")) ? readFileSync(join(work, "token"), "utf8").trim() : "";
      if (token !== "") {
        const status = await fetch(`${url}/status`, { headers: { "x-band-token": token } }).then((r) => r.json(), () => null);
        if ((status as { b1?: boolean } | null)?.b1 === true) break;
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    const token = readFileSync(join(work, "token"), "utf8").trim();
    const client = bandGatewayClient(fetch as unknown as BandFetch);
    const acknowledged: string[] = [];
    const notes: string[] = [];
    const bridge = new BandBridge({
      gateway: async () => ({ url: `${url}/`, token }),
      call: (g, c) => client.call(g, c),
      acknowledge: async (id) => void acknowledged.push(id),
      nowMs: () => Date.now(),
      log: { warn: () => undefined },
    });
    await bridge.dispatch(call("w-sim", { createdAt: new Date().toISOString() }), "1", (t) => notes.push(t));
    expect(notes).toEqual(["Garson geliyor: masa 1"]);
    expect(acknowledged).toEqual(["w-sim"]);
    const refused = await client.call({ url }, { table: "1", callId: "w-no-token" });
    expect(refused).toEqual({ ok: false, error: "HTTP 401" });
    resetPlatformRuntime();
  }, 60_000);
});
