import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  DayArchiveClient,
  ENROLL_TEXTS,
  KitchenPlatformClient,
  PlatformClient,
  diagnosticsClient,
  errorTelemetry,
  problemSlug,
  telemetryRelay,
  type ErrorReport,
  type Fetch,
} from "..";
import { installPlatformRuntime, manualRuntime, resetPlatformRuntime, type ManualRuntime } from "../../runtime";
import { knownSecrets, resetLog } from "../../log";
import { userText } from "../../errors";

interface Seen {
  url: string;
  init: RequestInit | undefined;
}
function platform(status: number, body: unknown, seen: Seen[] = []): Fetch {
  return async (url, init) => {
    seen.push({ url, init });
    return new Response(status === 204 ? null : typeof body === "string" ? body : JSON.stringify(body), { status });
  };
}
const offline: Fetch = async () => {
  throw new TypeError("fetch failed");
};
const BASE = "https://platform.tezgaro.example/v1";
const device = { id: "dev-1", organizationId: "org", locationId: "loc", kind: "main", name: "Kasa", status: "active" };
const problem = (slug: string, detail?: string) => ({ type: `https://platform.tezgaro.example/problems/${slug}`, ...(detail ? { detail } : {}) });

let runtime: ManualRuntime;
beforeEach(() => {
  runtime = manualRuntime();
  installPlatformRuntime(runtime);
});
afterEach(() => {
  resetLog();
  resetPlatformRuntime();
});

describe("problem slug", () => {
  it.each([
    [problem("enrollment-rate-limited"), "enrollment-rate-limited"],
    [{ type: "device-not-main" }, "device-not-main"],
    [{ detail: "x" }, "unknown"],
    [null, "unknown"],
    ["text", "unknown"],
  ])("%j → %s", (body, slug) => expect(problemSlug(body)).toBe(slug));
});

describe("device requests", () => {
  it.each([
    [200, device, { kind: "ok", value: device }],
    [401, problem("device-revoked"), { kind: "unauthorized", problem: "device-revoked" }],
    [403, problem("device-not-main"), { kind: "forbidden", problem: "device-not-main" }],
    [426, problem("upgrade-required"), { kind: "forbidden", problem: "upgrade-required" }],
    [409, "not json", { kind: "conflict", problem: "unknown" }],
    [500, problem("boom"), "Platform isteği başarısız (HTTP 500, boom)."],
    [200, { id: "x" }, "Platformdan beklenmeyen yanıt şekli (HTTP 200)."],
  ] as const)("HTTP %i", async (status, body, want) => {
    const seen: Seen[] = [];
    const r = await new PlatformClient(BASE, "0.1.19", platform(status, body, seen)).me("tok-device-1");
    if (typeof want === "string") expect(r).toMatchObject({ kind: "error", cause: { message: want } });
    else expect(r).toEqual(want);
    const h = new Headers(seen[0]!.init?.headers);
    expect([seen[0]!.url, h.get("Authorization"), h.get("X-Tezgaro-App-Version"), h.get("Accept"), h.get("Content-Type")]).toEqual([
      `${BASE}/devices/me`, "Device tok-device-1", "0.1.19", "application/json", null,
    ]);
  });

  it("is offline when the platform cannot be reached, and the token is a known secret", async () => {
    expect(await new PlatformClient(BASE, "0.1.19", offline).me("tok-device-2")).toEqual({ kind: "offline" });
    expect(knownSecrets.scrub("x tok-device-2")).not.toContain("tok-device-2");
  });

  it("sends a heartbeat without terminals as {sync} alone, and keeps only the hub fields it knows", async () => {
    const seen: Seen[] = [];
    const c = new PlatformClient(BASE, "0.1.19", platform(200, { reportedAt: "t" }, seen));
    expect(await c.heartbeat("tok-1234", { pendingChanges: 0 })).toEqual({ kind: "ok", value: {} });
    expect(JSON.parse(seen[0]!.init!.body as string)).toEqual({ sync: { pendingChanges: 0 } });
    const auth = new PlatformClient(BASE, "0.1.19", platform(200, { ...device, kind: "kds", hubGeneration: 3, organizationName: "" }));
    expect(await auth.hubAuthority("tok-1234")).toEqual({ kind: "ok", value: { locationId: "loc", hubGeneration: 3 } });
    const takeover = new PlatformClient(BASE, "0.1.19", platform(200, { device, hubGeneration: 5, primaryDeviceId: "dev-1" }));
    expect(await takeover.takeover("tok-1234", { appVersion: "0.1.19" })).toEqual({ kind: "ok", value: { ...device, hubGeneration: 5, primaryDeviceId: "dev-1" } });
  });
});

describe("enrolment", () => {
  const input = { code: "ABCD-1234", name: "Kasa" };
  it.each([
    [400, problem("enrollment-code-invalid"), { codeVerifier: "v" }, ENROLL_TEXTS.linkExpired, "UserFacingError"],
    [400, problem("enrollment-code-invalid"), {}, ENROLL_TEXTS.codeInvalid, "UserFacingError"],
    [429, problem("enrollment-rate-limited"), {}, ENROLL_TEXTS.rateLimited, "UserFacingError"],
    [422, problem("bad-name", "Ad çok uzun"), {}, "Ad çok uzun", "UserFacingError"],
    [503, problem("down"), {}, "Cihaz kaydı başarısız (HTTP 503, down).", "InfraError"],
    [200, "<html>", {}, "Platformdan beklenmeyen yanıt (HTTP 200).", "Error"],
    [200, { device: { ...device, kind: "satellite" }, token: "t" }, {}, ENROLL_TEXTS.badShape, "Error"],
  ] as const)("HTTP %i %j fails", async (status, body, extra, text, name) => {
    const err = await new PlatformClient(BASE, "0.1.19", platform(status, body)).enroll({ ...input, ...extra }).catch((e: Error) => e);
    expect(err).toMatchObject({ message: text, name });
  });

  it("takes the hub fields from the top level first and asks for the main kind", async () => {
    const seen: Seen[] = [];
    const c = new PlatformClient(BASE, "0.1.19", platform(201, { device: { ...device, hubGeneration: 1 }, token: "tok-new-1", hubGeneration: 2, primaryDeviceId: null }, seen));
    expect(await c.enroll(input)).toEqual({ device: { ...device, hubGeneration: 2, primaryDeviceId: null }, token: "tok-new-1" });
    expect(JSON.parse(seen[0]!.init!.body as string)).toEqual({ ...input, expectedKind: ["main"], profile: "restaurant" });
    expect(new Headers(seen[0]!.init?.headers).has("Authorization")).toBe(false);
    // The screen shows it as it stands ("Cihaz kaydedilemedi: Platforma ulaşılamadı: …"), not as a bare network failure.
    const unreachable = await new PlatformClient(BASE, "0.1.19", offline).enroll(input).catch((e: Error) => e);
    expect(unreachable).toMatchObject({ message: "Platforma ulaşılamadı: fetch failed", name: "UserFacingError" });
    expect(userText(unreachable, "Cihaz kaydedilemedi")).toBe("Cihaz kaydedilemedi: Platforma ulaşılamadı: fetch failed");
  });
});

const credentials = (token: string | null) => {
  const refused: string[] = [];
  return { refused, current: async () => (token ? { token } : null), rejected: async (t: string, p: string) => void refused.push(`${t}:${p}`) };
};

describe("day archive upload", () => {
  const archive = [{ database: "check_events" as const, docs: [{ _id: "a" }] }];
  it.each([
    [413, problem("too-large"), false],
    [413, "", true],
    [409, problem("exists"), false],
    [500, problem("x"), true],
    [400, { detail: "no type" }, true],
  ])("HTTP %i %j retryable: %s", async (status, body, retryable) => {
    const r = await new DayArchiveClient(BASE, credentials("tok-1234"), platform(status, body), async () => null).upload("bd-1", archive);
    expect(r).toMatchObject({ kind: "error", retryable });
  });

  it("compresses when it can, marks the token refused on 401, and reports a pending clean-up", async () => {
    const seen: Seen[] = [];
    const gz = async () => new Uint8Array([31, 139]);
    const c = credentials("tok-1234");
    expect(await new DayArchiveClient(BASE, c, platform(201, { created: true, purge: { failed: 2 } }, seen), gz).upload("bd/1", archive)).toEqual({ kind: "ok", cleanupPending: true });
    expect(seen[0]!.url).toBe(`${BASE}/day-archives/bd%2F1`);
    expect(new Headers(seen[0]!.init?.headers).get("Content-Encoding")).toBe("gzip");
    expect(await new DayArchiveClient(BASE, c, platform(401, problem("device-revoked")), gz).upload("bd", archive)).toEqual({ kind: "unauthorized" });
    expect(c.refused).toEqual(["tok-1234:device-revoked"]);
    expect(await new DayArchiveClient(BASE, credentials(null), platform(201, {})).upload("bd", archive)).toEqual({ kind: "unauthorized" });
    expect(await new DayArchiveClient(BASE, c, offline, gz).upload("bd", archive)).toEqual({ kind: "offline" });
  });

  it("reads an archive through its schema", async () => {
    const c = credentials("tok-1234");
    expect(await new DayArchiveClient(BASE, c, platform(200, archive)).read("bd")).toEqual({ kind: "ok", value: archive });
    expect(await new DayArchiveClient(BASE, c, platform(404, {})).read("bd")).toEqual({ kind: "not-found" });
    expect(await new DayArchiveClient(BASE, c, platform(200, [{ database: "nope", docs: [] }])).read("bd")).toMatchObject({ kind: "error" });
    expect(await new DayArchiveClient(BASE, credentials(null), platform(200, archive)).read("bd")).toMatchObject({ kind: "error", cause: { name: "unauthorized" } });
  });
});

describe("kitchen and diagnostics clients", () => {
  it("needs a device token and maps its statuses", async () => {
    expect(await new KitchenPlatformClient(BASE, credentials(null), platform(200, {})).createPairingCode()).toEqual({ kind: "unauthorized", problem: "device-missing" });
    const c = credentials("tok-1234");
    expect(await new KitchenPlatformClient(BASE, c, platform(401, problem("device-revoked"))).listDevices()).toEqual({ kind: "unauthorized", problem: "device-revoked" });
    expect(c.refused).toEqual(["tok-1234:device-revoked"]);
    expect(await new KitchenPlatformClient(BASE, c, platform(404, {})).revokeDevice("k/1")).toEqual({ kind: "not-found" });
    expect(await new KitchenPlatformClient(BASE, c, platform(204, "")).revokeDevice("k/1")).toEqual({ kind: "ok", value: null });
    expect(await new KitchenPlatformClient(BASE, c, platform(500, {})).createPairingCode()).toMatchObject({ kind: "error", cause: { message: "Platform mutfak ekranı isteği başarısız (HTTP 500)." } });
  });

  it.each([
    [202, { id: "r-1" }, { kind: "ok", id: "r-1" }],
    [202, "x", { kind: "rejected", status: 202 }],
    [400, {}, { kind: "rejected", status: 400 }],
    [503, {}, { kind: "offline" }],
  ])("diagnostics answered %i", async (status, body, want) => {
    expect(await diagnosticsClient(BASE, platform(status, body)).send({ text: "r" })).toEqual(want);
  });
});

describe("error telemetry", () => {
  it("sends an error once a minute, at most five a minute, the sixth dropped", () => {
    const sent: ErrorReport[] = [];
    const t = errorTelemetry((r) => sent.push(r), { release: "0.1.19", labels: () => ({ tenant: "org", location: "", device: "dev" }) });
    const errors = Array.from({ length: 6 }, (_, i) => new Error(`hata ${i}`));
    for (const e of errors) t.capture(e);
    t.capture(errors[0]!);
    expect(sent.map((r) => r.message)).toEqual(errors.slice(0, 5).map((e) => `Error: ${e.message}`));
    expect(sent[0]).toMatchObject({ surface: "pos", kind: "error", release: "0.1.19", tenant: "org", device: "dev" });
    expect(sent[0]).not.toHaveProperty("location");
    runtime.advance(59_999);
    t.capture(errors[0]!);
    expect(sent).toHaveLength(5);
    runtime.advance(1);
    t.capture(errors[0]!);
    t.capture(errors[5]!);
    expect(sent.map((r) => r.message).slice(5)).toEqual(["Error: hata 0", "Error: hata 5"]);
  });

  it("scrubs known secrets and cuts long texts", () => {
    const sent: ErrorReport[] = [];
    knownSecrets.remember("pk-very-secret");
    const t = errorTelemetry((r) => sent.push(r));
    t.capture(`anahtar pk-very-secret ${"x".repeat(5000)}`, "unhandledrejection");
    expect(sent[0]!.message).not.toContain("pk-very-secret");
    expect(sent[0]!.message.length).toBe(4000);
    expect(sent[0]!.kind).toBe("unhandledrejection");
  });

  it("relays diagnostics through the hub on a satellite", async () => {
    const relay = telemetryRelay({ setTelemetryRelay: async () => undefined, base: BASE, labels: () => ({ tenant: "", location: "", device: "" }), logFailure: () => undefined });
    const direct = { send: async () => ({ kind: "ok" as const, id: "direct" }) };
    expect(await relay.diagnosticsGateway(direct).send({})).toEqual({ kind: "ok", id: "direct" });
    const bodies: unknown[] = [];
    relay.onSatellitePaired({ relayTelemetry: async (kind, body) => (bodies.push([kind, body]), { status: 202, body: { id: "via-hub" } }) });
    expect(await relay.diagnosticsGateway(direct).send({ a: 1 })).toEqual({ kind: "ok", id: "via-hub" });
    expect(bodies).toEqual([["diagnostics", { surface: "pos", a: 1 }]]);
  });
});
