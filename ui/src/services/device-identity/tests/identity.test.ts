import { describe, expect, it } from "vitest";
import {
  DEVICE_KEY,
  DeviceEnrollment,
  DeviceRole,
  InternetReachability,
  REJECTION_TEXTS,
  TENANT_KEY,
  TOKEN_KEY,
  TenantIsolation,
  TenantSwitchRefusedError,
  type EnrollmentState,
} from "..";
import { device, flushMicrotasks, MemorySecrets, quietLog, runUntilSettled, ScriptedPlatform, virtualTime } from "../../../testing/identity-fakes";

function enrolled(record: unknown = { device: device() }) {
  const store = new MemorySecrets();
  store.values.set(TOKEN_KEY, "tok-1");
  store.values.set(DEVICE_KEY, typeof record === "string" ? record : JSON.stringify(record));
  const platform = new ScriptedPlatform();
  const { rt, timers } = virtualTime();
  const warnings: string[] = [];
  const enrollment = new DeviceEnrollment({ store, platform, timers, log: { info: () => undefined, warn: (t) => warnings.push(t) }, appVersion: "0.1.19" });
  const states: EnrollmentState[] = [];
  enrollment.onStateChange((s) => states.push(s));
  return { store, platform, rt, enrollment, states, warnings };
}

describe("a stored device record that does not fit reads as no enrolment", () => {
  it.each([
    ["not JSON", "{device"],
    ["a missing locationId", { device: { id: "d", organizationId: "o", kind: "main" } }],
    ["another kind", { device: { ...device(), kind: "kitchen" } }],
  ])("%s", async (_label, record) => {
    const { enrollment } = enrolled(record);
    expect(await enrollment.storedState()).toEqual({ kind: "none" });
    expect(await enrollment.credentialsPort().current()).toBeNull();
  });
});

describe("a device is dropped only on a confirmed second refusal", () => {
  it("marks the device rejected after two 401s three seconds apart", async () => {
    const { platform, rt, enrollment, store, states } = enrolled();
    platform.meReplies = [
      { kind: "unauthorized", problem: "device-unknown" },
      { kind: "unauthorized", problem: "device-revoked" },
    ];
    const refreshing = enrollment.refresh();
    await flushMicrotasks();
    expect(platform.meCalls).toHaveLength(1);
    rt.advance(2_999);
    await flushMicrotasks();
    expect(platform.meCalls).toHaveLength(1);
    const state = await runUntilSettled(rt, refreshing, 1);
    expect(platform.meCalls).toHaveLength(2);
    expect(state).toMatchObject({ kind: "rejected", problem: "device-revoked", message: REJECTION_TEXTS.revoked });
    expect(JSON.parse(store.values.get(DEVICE_KEY)!)).toMatchObject({ rejected: "device-revoked" });
    expect(states.at(-1)?.kind).toBe("rejected");
    expect(await enrollment.credentialsPort().current()).toBeNull();
  });

  it.each([
    ["a network error", { kind: "offline" as const }],
    ["a server error", { kind: "error" as const, cause: new Error("500") }],
  ])("a 401 then %s keeps the device", async (_label, second) => {
    const { platform, rt, enrollment, warnings } = enrolled();
    platform.meReplies = [{ kind: "unauthorized", problem: "device-unknown" }, second];
    const state = await runUntilSettled(rt, enrollment.refresh());
    expect(state).toMatchObject({ kind: "active" });
    expect(warnings).toContain("Cihaz reddi doğrulanamadı; cihaz korunuyor");
    expect(await enrollment.credentialsPort().current()).toEqual({ token: "tok-1", deviceId: "dev-1", locationId: "loc-1" });
  });

  it("a refusal for a token replaced meanwhile rejects nothing", async () => {
    const { platform, rt, enrollment, store } = enrolled();
    platform.meReplies = [{ kind: "unauthorized", problem: "x" }, { kind: "unauthorized", problem: "x" }];
    const refreshing = enrollment.refresh();
    await flushMicrotasks();
    store.values.set(TOKEN_KEY, "tok-2");
    expect((await runUntilSettled(rt, refreshing)).kind).toBe("active");
    expect(store.values.get(DEVICE_KEY)).not.toContain("rejected");
  });
});

describe("a confirmed record is not stored over a newer decision", () => {
  it("a refresh answering main after markNotMain keeps the demotion", async () => {
    const { platform, enrollment, store } = enrolled();
    let release!: () => void;
    platform.hold = new Promise((r) => (release = r));
    const refreshing = enrollment.refresh();
    await flushMicrotasks();
    expect((await enrollment.markNotMain())?.kind).toBe("satellite");
    release();
    await refreshing;
    expect(JSON.parse(store.values.get(DEVICE_KEY)!).device.kind).toBe("satellite");
  });

  it("a verified refresh stores the platform's record and reports verified", async () => {
    const { platform, enrollment, store } = enrolled();
    platform.meReplies = [{ kind: "ok", value: device({ name: "Yeni ad", hubGeneration: 3 }) }];
    expect(await enrollment.refresh()).toMatchObject({ kind: "active", verified: true });
    expect(JSON.parse(store.values.get(DEVICE_KEY)!).device).toMatchObject({ name: "Yeni ad", hubGeneration: 3 });
  });
});

describe("enrolment writes token and record together", () => {
  it("takes the token back when the record cannot be written", async () => {
    const store = new MemorySecrets();
    store.failWrites.add(DEVICE_KEY);
    const { timers } = virtualTime();
    const e = new DeviceEnrollment({ store, platform: new ScriptedPlatform(), timers, log: quietLog, appVersion: "0.1.19" });
    await expect(e.enroll({ code: " ABC ", name: " Kasa " })).rejects.toThrow("write refused");
    expect(store.values.has(TOKEN_KEY)).toBe(false);
    expect(await e.storedState()).toEqual({ kind: "none" });
  });
});

describe("local data bound to one tenant", () => {
  function tenant(opts: { marker?: string; documents: boolean; wipeFails?: boolean }) {
    const store = new MemorySecrets();
    if (opts.marker !== undefined) store.values.set(TENANT_KEY, opts.marker);
    store.values.set("device_role", JSON.stringify({ role: "secondary" }));
    const calls: string[] = [];
    const isolation = new TenantIsolation({
      store,
      role: new DeviceRole(store),
      log: quietLog,
      onWiped: async () => void calls.push("hub-forgotten"),
      localData: {
        hasDocuments: async () => opts.documents,
        wipe: async () => {
          if (opts.wipeFails) throw new Error("locked");
          calls.push("wiped");
        },
      },
    });
    return { store, calls, isolation };
  }

  it.each([
    ["no marker, empty store", { documents: false }, "bound", []],
    ["no marker, one document", { documents: true }, "wiped", ["wiped", "hub-forgotten"]],
    ["same tenant with documents", { marker: "loc-1", documents: true }, "bound", []],
    ["another tenant", { marker: "loc-9", documents: false }, "wiped", ["wiped", "hub-forgotten"]],
  ] as const)("%s", async (_label, opts, result, calls) => {
    const t = tenant(opts);
    expect(await t.isolation.bindLocalData("loc-1")).toBe(result);
    expect(t.calls).toEqual(calls);
    expect(t.store.values.get(TENANT_KEY)).toBe("loc-1");
    expect(t.store.values.has("device_role")).toBe(result === "bound");
  });

  it("a failed wipe refuses the switch and keeps the old marker", async () => {
    const t = tenant({ marker: "loc-9", documents: true, wipeFails: true });
    await expect(t.isolation.bindLocalData("loc-1")).rejects.toBeInstanceOf(TenantSwitchRefusedError);
    expect(t.store.values.get(TENANT_KEY)).toBe("loc-9");
  });
});

describe("internet reachability", () => {
  it("probes every 15 s and tells listeners only on a change", async () => {
    const platform = new ScriptedPlatform();
    const { rt, timers } = virtualTime();
    const r = new InternetReachability(() => platform.ping(), timers, quietLog);
    const seen: boolean[] = [];
    r.subscribe((v) => seen.push(v));
    r.start();
    await flushMicrotasks();
    rt.advance(15_000);
    await flushMicrotasks();
    platform.pingReply = false;
    rt.advance(15_000);
    await flushMicrotasks();
    expect(seen).toEqual([false, true, false]);
    r.onStopped();
    expect(rt.pendingTimers()).toBe(0);
  });
});
