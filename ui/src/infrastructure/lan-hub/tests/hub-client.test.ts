import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { HUB_TEXTS, LanHubClient, readBusinessDayAuthority, webUpstream, type Fetch } from "..";
import { setErrorReporter } from "../../errors";
import { installPlatformRuntime, resetPlatformRuntime, systemRuntime } from "../../runtime";
import { resetLog } from "../../log";

interface Seen {
  url: string;
  method: string;
  headers: Headers;
  body: string | null;
}

function hub(status: number, body: unknown, seen: Seen[] = []): Fetch {
  return async (url, init) => {
    seen.push({ url, method: init?.method ?? "GET", headers: new Headers(init?.headers), body: (init?.body as string) ?? null });
    return new Response(typeof body === "string" ? body : JSON.stringify(body), { status });
  };
}
const down: Fetch = async () => {
  throw new TypeError("fetch failed");
};
const client = (f: Fetch, key: string | null = "pk-abcdef") => new LanHubClient({ baseUrl: "http://198.18.0.1:5984/", pairingKey: key, fetch: f });
const primary = { node: "tezgaro-foundation-primary", dbName: "alldata", protocolVersion: 2 };

const reported: unknown[] = [];
beforeEach(() => {
  installPlatformRuntime(systemRuntime());
  setErrorReporter((e) => reported.push(e));
});
afterEach(() => {
  setErrorReporter(null);
  reported.length = 0;
  resetLog();
  resetPlatformRuntime();
});

describe("handshake", () => {
  it.each([
    ["401", hub(401, {}), { ok: false, reason: HUB_TEXTS.rejected, code: "pairing_rejected" }],
    ["500", hub(500, {}), { ok: false, reason: "Beklenmeyen yanıt: HTTP 500" }],
    ["unreachable", down, { ok: false, reason: "Sunucuya ulaşılamadı: fetch failed", code: "lan_unreachable" }],
    ["generation 0 with a device", hub(200, { ...primary, generation: 0, deviceId: "dev-1" }), { ok: true, node: primary.node, dbName: "alldata", hub: { generation: 0, deviceId: "dev-1" } }],
    ["generation with an empty device", hub(200, { ...primary, generation: 3, deviceId: "" }), { ok: true, node: primary.node, dbName: "alldata" }],
    ["a hub without a key writes nulls", hub(200, { ...primary, generation: null, deviceId: null, supersededBy: null, platformDeviceId: null }), { ok: true, node: primary.node, dbName: "alldata" }],
    ["every optional member", hub(200, { ...primary, tenantId: "t", organizationId: "o", platformDeviceId: "p", supersededBy: { generation: 2, deviceId: "x" } }), { ok: true, node: primary.node, dbName: "alldata", tenantId: "t", organizationId: "o", platformDeviceId: "p", supersededBy: { generation: 2, deviceId: "x" } }],
  ] as const)("%s", async (_n, f, want) => {
    const r = await client(f).handshake();
    expect(r).toEqual(want);
  });

  it("lists every violation of the contract in the reason", async () => {
    const r = await client(hub(200, { node: "other", dbName: "", protocolVersion: 3 })).handshake();
    expect(r.ok).toBe(false);
    const reason = (r as { reason: string }).reason;
    expect(reason.startsWith(HUB_TEXTS.identity)).toBe(true);
    for (const path of ["node: ", "dbName: ", "protocolVersion: "]) expect(reason).toContain(path);
    expect(reason.endsWith(").")).toBe(true);
  });

  it("reads a success whose body is no JSON as nothing and reports it as swallowed", async () => {
    const r = await client(hub(200, "<html>")).handshake();
    expect(r).toMatchObject({ ok: false, code: "pairing_identity" });
    expect(String((reported[0] as Error).message)).toContain("lan.body_parse (/_tezgaro/handshake?v=2 HTTP 200)");
  });
});

describe("pairing", () => {
  const hubFields = { hubGeneration: 4, hubDeviceId: "dev-h", tenantId: "ten-1" };
  it.each([
    [404, { error: "x" }, { kind: "unsupported" }],
    [403, { error: "satellite-not-registered", ...hubFields }, { kind: "not-registered", reason: HUB_TEXTS.notRegistered, hub: { generation: 4, deviceId: "dev-h" }, tenantId: "ten-1" }],
    [403, { error: "satellite-not-registered", reason: " Kayıt yok " }, { kind: "not-registered", reason: " Kayıt yok " }],
    [429, {}, { kind: "error", reason: HUB_TEXTS.tooMany }],
    [200, { ...hubFields }, { kind: "error", reason: "Ana kasa yanıtı: HTTP 200", hub: { generation: 4, deviceId: "dev-h" }, tenantId: "ten-1" }],
    [500, { reason: "disk dolu" }, { kind: "error", reason: "disk dolu" }],
    [403, { error: "other" }, { kind: "error", reason: "Ana kasa yanıtı: HTTP 403" }],
    [200, { pairingKey: "new-key-1", hubGeneration: "4", hubDeviceId: "d" }, { kind: "ok", pairingKey: "new-key-1" }],
  ] as const)("HTTP %i %j", async (status, body, want) => {
    expect(await client(hub(status, body)).pairTerminal({ terminalId: "t1" })).toEqual(want);
  });

  it("sends only the members given, and fails over the network with its code", async () => {
    const seen2: Seen[] = [];
    await client(hub(200, { pairingKey: "k-123456" }, seen2), "").pairTerminal({ terminalId: "t1", appVersion: "0.1.19" });
    expect(JSON.parse(seen2[0]!.body!)).toEqual({ terminalId: "t1", appVersion: "0.1.19" });
    expect(seen2[0]!.headers.has("X-Pairing-Key")).toBe(false);
    expect(seen2[0]!.headers.get("Content-Type")).toBe("application/json");
    expect(await client(down).pairTerminal({ terminalId: "t1" })).toEqual({ kind: "error", reason: "Ana kasaya ulaşılamadı: fetch failed", code: "network" });
  });
});

describe("requests and their results", () => {
  it.each([
    [201, { ok: true, alreadyExisted: false }],
    [200, { ok: true, alreadyExisted: false }],
    [409, { ok: true, alreadyExisted: true }],
    [401, { ok: false, error: HUB_TEXTS.rejected, retryable: false }],
    [503, { ok: false, error: "Upstream yazma hatası: HTTP 503" }],
  ])("delivery answered %i", async (status, want) => {
    const seen: Seen[] = [];
    const r = await client(hub(status, {}, seen)).putOperation({ _id: "operation:a/b", _rev: "1-x", outbox: { status: "pending" }, kind: "k" });
    expect(r).toEqual(want);
    expect(seen[0]!.url).toBe("http://198.18.0.1:5984/alldata/operation%3Aa%2Fb");
    expect(JSON.parse(seen[0]!.body!)).toEqual({ _id: "operation:a/b", kind: "k" });
    expect(seen[0]!.headers.get("X-Pairing-Key")).toBe("pk-abcdef");
  });

  it("turns failed requests into false, null or the delivery text", async () => {
    const c = client(down);
    expect(await c.putOperation({ _id: "x" })).toEqual({ ok: false, error: "Upstream erişilemez: fetch failed" });
    expect([await c.revokeTerminal("a"), await c.notifyHandover({}), await c.setRegisteredSatellites([])]).toEqual([false, false, false]);
    expect([await c.listTerminals(), await c.inposCredentials(), await c.relayTelemetry("errors", {}), await c.remoteSyncStatus()]).toEqual([null, null, null, null]);
  });

  it("reads the terminal and kitchen lists leniently", async () => {
    const terminals = { terminals: [{ terminalId: "t1", lastSeen: 5 }, { name: "yok" }], newlyPaired: [{ terminalId: "t2", name: "Bar", pairedAt: 9 }] };
    expect(await client(hub(200, terminals)).listTerminals()).toEqual({
      terminals: [{ terminalId: "t1", name: "", lastSeen: 5, pairedAt: 0, deviceId: null, appVersion: null }],
      newlyPaired: [{ terminalId: "t2", name: "Bar", pairedAt: 9 }],
    });
    expect(await client(hub(500, terminals)).listTerminals()).toBeNull();
    const devices = { devices: [{ deviceId: "k1", name: "Mutfak", pairedAt: "x", lastSeen: Infinity }, { name: "id yok" }] };
    expect(await client(hub(200, devices)).listKitchenLanDevices()).toEqual([{ deviceId: "k1", name: "Mutfak", pairedAt: 0, lastSeen: 0 }]);
    expect(await client(hub(200, {})).listKitchenLanDevices()).toBeNull();
    expect(await client(hub(200, { code: "123456", expiresAt: "2026" })).createKitchenLanCode()).toEqual({ code: "123456", expiresAt: "2026" });
    expect(await client(hub(200, { code: 1 })).createKitchenLanCode()).toBeNull();
    expect(await client(hub(200, { password: "" })).inposCredentials()).toEqual({ password: null });
  });

  it.each([
    [404, null],
    [200, { state: "idle" }],
    [502, expect.objectContaining({ state: "error", remoteConfigured: true, lastError: "Sunucu senkron durumu döndüremedi (HTTP 502)", pendingChanges: null })],
  ])("sync status answered %i", async (status, want) => {
    expect(await client(hub(status, { state: "idle" })).remoteSyncStatus()).toEqual(want);
  });

  it("encodes ids in the path", async () => {
    const seen: Seen[] = [];
    await client(hub(204, "", seen)).revokeTerminal("a/b c");
    await client(hub(204, "", seen)).revokeKitchenLanDevice("k/1");
    expect(seen.map((s) => `${s.method} ${s.url}`)).toEqual([
      "DELETE http://198.18.0.1:5984/_tezgaro/terminals/a%2Fb%20c",
      "DELETE http://198.18.0.1:5984/_tezgaro/kitchen/devices/k%2F1",
    ]);
  });

  it("gives up after its time-out", async () => {
    const hang: Fetch = (_url, init) =>
      new Promise((_, reject) => init?.signal?.addEventListener("abort", () => reject(init.signal!.reason as Error)));
    const c = new LanHubClient({ baseUrl: "http://198.18.0.1:5984", fetch: hang, timeoutMs: 1 });
    expect(await c.handshake()).toMatchObject({ ok: false, code: "lan_unreachable" });
  });
});

describe("business-day authority read", () => {
  const state = { status: "open", currentBusinessDayId: "business-day-event:x", openedAt: "t", closedAt: null, transitionVersion: 3, primaryGeneration: null };
  it("gives the state, null for 404, and fails with its texts", async () => {
    const seen: Seen[] = [];
    expect(await readBusinessDayAuthority("http://198.18.0.1:5984/", "pk-abcdef", { fetch: hub(200, state, seen) })).toEqual(state);
    expect(seen[0]!.url).toBe("http://198.18.0.1:5984/_tezgaro/business-day");
    expect(seen[0]!.headers.get("X-Pairing-Key")).toBe("pk-abcdef");
    expect(await readBusinessDayAuthority("http://h", null, { fetch: hub(404, {}) })).toBeNull();
    await expect(readBusinessDayAuthority("http://h", null, { fetch: hub(503, {}) })).rejects.toThrow("Ana kasa iş günü otoritesi okunamadı (HTTP 503)");
    await expect(readBusinessDayAuthority("http://h", null, { fetch: hub(200, { ...state, transitionVersion: -1 }) })).rejects.toThrow(HUB_TEXTS.authoritySchema);
  });
});

describe("web upstream", () => {
  it("answers without a request", async () => {
    expect(await webUpstream.handshake()).toEqual({ ok: true, node: "cloud", dbName: "alldata" });
    expect(await webUpstream.putOperation({})).toMatchObject({ ok: false, retryable: false });
    expect(await webUpstream.remoteSyncStatus()).toBeNull();
  });
});
