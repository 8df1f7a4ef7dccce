import { describe, expect, it } from "vitest";
import { CLOUD_TARGET_KEY, CloudSync, grantTarget, type NativeCloud } from "..";
import { DEVICE_KEY, DeviceEnrollment, TOKEN_KEY } from "../../device-identity";
import type { CouchGrant, DeviceResult } from "../../../infrastructure/platform-client";
import { device, flushMicrotasks, MemorySecrets, quietLog, runUntilSettled, ScriptedPlatform, virtualTime } from "../../../testing/identity-fakes";

const MIN = 60_000;

function link(opts: { native?: NativeCloud } = {}) {
  const { rt, timers } = virtualTime();
  const store = new MemorySecrets();
  store.values.set(TOKEN_KEY, "tok-1");
  store.values.set(DEVICE_KEY, JSON.stringify({ device: device() }));
  const devicePlatform = new ScriptedPlatform();
  const enrollment = new DeviceEnrollment({ store, platform: devicePlatform, timers, log: quietLog, appVersion: "0.1.19" });
  const grants: DeviceResult<CouchGrant>[] = [];
  const tokenCalls: number[] = [];
  const remotes: ({ url: string; token: string } | null)[] = [];
  const beats: string[] = [];
  const grant = (expiresInMs: number, over: Partial<CouchGrant> = {}): DeviceResult<CouchGrant> => ({
    kind: "ok",
    value: { token: "grant-1", expiresAt: new Date(rt.clock.nowMs() + expiresInMs).toISOString(), dbName: "loc 1/db", url: "https://cloud.test/", mode: "full", kid: "k", ...over },
  });
  const sync = new CloudSync({
    credentials: enrollment.credentialsPort(),
    platform: {
      couchToken: async () => {
        tokenCalls.push(rt.clock.nowMs());
        return grants.shift() ?? { kind: "offline" };
      },
      heartbeat: async (token) => {
        beats.push(token);
        return { kind: "ok", value: {} };
      },
    },
    setRemoteSync: async (t) => void remotes.push(t),
    native: opts.native ?? null,
    store,
    telemetry: async () => ({ pendingChanges: 0, deniedCount: 0, lastPushAt: null }),
    timers,
    log: quietLog,
    platformBase: "https://platform.test/v1",
    appVersion: "0.1.19",
  });
  const states: string[] = [];
  sync.onStateChange((s) => states.push(s));
  return { rt, store, devicePlatform, sync, grants, grant, tokenCalls, remotes, beats, states };
}

describe("grants are renewed two minutes before they expire, within 30 s..13 min", () => {
  it.each([
    ["a 10-minute grant", 10 * MIN, 480_000],
    ["a 1-minute grant", 1 * MIN, 30_000],
    ["a 2-hour grant", 120 * MIN, 780_000],
  ])("%s", async (_label, expiresIn, renewAfter) => {
    const l = link();
    l.grants.push(l.grant(expiresIn), l.grant(expiresIn));
    const t0 = l.rt.clock.nowMs();
    l.sync.start();
    await flushMicrotasks();
    expect(l.sync.state).toBe("active");
    expect(l.remotes[0]).toEqual({ url: "https://cloud.test/loc%201%2Fdb", token: "grant-1" });
    l.rt.advance(renewAfter - 1);
    await flushMicrotasks();
    expect(l.tokenCalls).toHaveLength(1);
    l.rt.advance(1);
    await flushMicrotasks();
    expect(l.tokenCalls.map((t) => t - t0)).toEqual([0, renewAfter]);
  });
});

describe("a transient failure keeps the link active only while the grant is valid", () => {
  it("stays active 5 minutes into a 15-minute grant, shows offline once it lapsed", async () => {
    const l = link();
    l.grants.push(l.grant(15 * MIN));
    l.sync.start();
    await flushMicrotasks();
    // A manual check 5 minutes in fails: the grant still holds.
    l.rt.advance(5 * MIN);
    await l.sync.checkNow();
    expect(l.sync.state).toBe("active");
    // The retries keep failing; at 15 minutes the grant has lapsed.
    l.rt.advance(9 * MIN);
    await flushMicrotasks();
    expect(l.sync.state).toBe("active");
    l.rt.advance(MIN);
    await flushMicrotasks();
    expect(l.sync.state).toBe("offline");
  });
});

describe("final states", () => {
  it("waitForTarget after suspended gives the location's stored address", async () => {
    const l = link();
    l.store.values.set(CLOUD_TARGET_KEY, JSON.stringify({ locationId: "loc-1", url: "https://cloud.test/stored" }));
    l.grants.push({ kind: "forbidden", problem: "location-suspended" });
    const waiting = l.sync.waitForTarget(10_000);
    l.sync.start();
    expect(await runUntilSettled(l.rt, waiting)).toBe("https://cloud.test/stored");
    expect(l.sync.state).toBe("suspended");
    expect(l.remotes).toEqual([null]);
    // Retried after 15 minutes.
    l.rt.advance(15 * MIN);
    await flushMicrotasks();
    expect(l.tokenCalls).toHaveLength(2);
  });

  it("another location's stored address is not given", async () => {
    const l = link();
    l.store.values.set(CLOUD_TARGET_KEY, JSON.stringify({ locationId: "loc-9", url: "https://cloud.test/other" }));
    l.grants.push({ kind: "forbidden", problem: "app-version-unsupported" });
    const waiting = l.sync.waitForTarget(10_000);
    l.sync.start();
    expect(await runUntilSettled(l.rt, waiting)).toBeNull();
    expect(l.sync.state).toBe("upgrade-required");
  });

  it("two confirmed 401s end in revoked and stop the live sync for good", async () => {
    const l = link();
    l.grants.push({ kind: "unauthorized", problem: "device-token-invalid" });
    l.devicePlatform.meReplies = [{ kind: "unauthorized", problem: "device-revoked" }];
    const waiting = l.sync.waitForTarget(60_000);
    l.sync.start();
    expect(await runUntilSettled(l.rt, waiting)).toBeNull();
    expect(l.sync.state).toBe("revoked");
    expect(l.remotes).toEqual([null]);
    l.rt.advance(60 * MIN);
    await flushMicrotasks();
    expect(l.tokenCalls).toHaveLength(1);
  });

  it("one 401 with the device confirmed afterwards is offline and retried", async () => {
    const l = link();
    l.grants.push({ kind: "unauthorized", problem: "device-token-invalid" });
    l.devicePlatform.meReplies = [{ kind: "ok", value: device() }];
    l.sync.start();
    await runUntilSettled(l.rt, (async () => { while (l.sync.state === "connecting") await flushMicrotasks(1); })(), 100);
    expect(l.sync.state).toBe("offline");
    l.rt.advance(60_000);
    await flushMicrotasks();
    expect(l.tokenCalls).toHaveLength(2);
  });

  it("a device-not-main refusal stops with not-main", async () => {
    const l = link();
    l.grants.push({ kind: "forbidden", problem: "device-not-main" });
    l.sync.start();
    await flushMicrotasks();
    expect(l.sync.state).toBe("not-main");
    expect(l.beats).toEqual(["tok-1"]);
  });
});

describe("manual checks and stale runs", () => {
  it("two checkNow within 30 s run one token step", async () => {
    const l = link();
    l.grants.push(l.grant(10 * MIN), l.grant(10 * MIN), l.grant(10 * MIN));
    l.sync.start();
    await flushMicrotasks();
    await l.sync.checkNow();
    l.rt.advance(10_000);
    await l.sync.checkNow();
    expect(l.tokenCalls).toHaveLength(2);
    l.rt.advance(21_000);
    await l.sync.checkNow();
    expect(l.tokenCalls).toHaveLength(3);
  });

  it("a grant arriving after stop() is not applied", async () => {
    const l = link();
    let answer!: (r: DeviceResult<CouchGrant>) => void;
    const late = new Promise<DeviceResult<CouchGrant>>((r) => (answer = r));
    l.grants.push(l.grant(10 * MIN));
    const pending = l.grant(10 * MIN);
    l.sync.start();
    await flushMicrotasks();
    l.rt.advance(480_000);
    l.grants.length = 0;
    (l.sync as unknown as { o: { platform: { couchToken: () => Promise<unknown> } } }).o.platform.couchToken = () => late;
    l.rt.advance(1);
    l.sync.stop();
    answer(pending);
    await flushMicrotasks();
    expect(l.sync.state).toBe("idle");
    expect(l.remotes).toHaveLength(1);
  });

  it("heartbeats every 60 s while active", async () => {
    const l = link();
    l.grants.push(l.grant(60 * MIN));
    l.sync.start();
    await flushMicrotasks();
    for (let i = 0; i < 3; i++) {
      l.rt.advance(60_000);
      await flushMicrotasks();
    }
    expect(l.beats).toHaveLength(4);
  });
});

describe("desktop: the native cloud worker", () => {
  function native() {
    const calls: unknown[] = [];
    let emit: (p: unknown) => void = () => undefined;
    const n: NativeCloud = {
      configurePrimaryCloud: async (c) => void calls.push(c),
      triggerPrimaryCloudCheck: async () => void calls.push("check"),
      triggerPrimaryCloudHeartbeat: async () => void calls.push("beat"),
      onPrimaryCloudState: (fn) => {
        emit = fn;
        return () => (emit = () => undefined);
      },
    };
    return { n, calls, emit: (p: unknown) => emit(p) };
  }

  it("configures the worker, follows its state, and sends null on stop", async () => {
    const nat = native();
    const l = link({ native: nat.n });
    l.sync.start();
    await flushMicrotasks();
    expect(nat.calls[0]).toEqual({ baseUrl: "https://platform.test/v1", deviceToken: "tok-1", locationId: "loc-1", appVersion: "0.1.19", canSync: true });
    nat.emit({ state: "active" });
    expect(l.sync.state).toBe("active");
    l.sync.stop();
    await flushMicrotasks();
    expect(nat.calls.at(-1)).toBeNull();
    expect(l.sync.state).toBe("idle");
  });

  it("an unauthorizedProblem runs the rejection step: revoked after the second refusal", async () => {
    const nat = native();
    const l = link({ native: nat.n });
    l.devicePlatform.meReplies = [{ kind: "unauthorized", problem: "device-revoked" }];
    l.sync.start();
    await flushMicrotasks();
    const waiting = l.sync.waitForTarget(60_000);
    nat.emit({ state: "offline", unauthorizedProblem: "device-token-invalid" });
    expect(await runUntilSettled(l.rt, waiting)).toBeNull();
    expect(l.sync.state).toBe("revoked");
    expect(nat.calls.at(-1)).toBeNull();
  });

  it("no enrolment stops with no-device", async () => {
    const nat = native();
    const l = link({ native: nat.n });
    l.store.values.delete(TOKEN_KEY);
    l.sync.start();
    await flushMicrotasks();
    expect(l.sync.state).toBe("no-device");
    expect(nat.calls).toEqual([null]);
  });
});

describe("grant addresses", () => {
  it.each([
    ["https://a.test///", "db", "https://a.test/db"],
    ["http://a.test/couch", "loc/1", "http://a.test/couch/loc%2F1"],
  ])("%s + %s", (url, db, out) => expect(grantTarget(url, db)).toBe(out));
  it.each([
    ["https://u:p@a.test", "CouchDB adresi kimlik bilgisi taşıyamaz."],
    ["ftp://a.test", "CouchDB adresi http(s) olmalı."],
  ])("refuses %s", (url, text) => expect(() => grantTarget(url, "db")).toThrow(text));
});
