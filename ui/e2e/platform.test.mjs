// The fake cloud platform answers the front end's real platform clients: enrolment with its PKCE check, the
// device calls with their headers, scripted refusals, the grant and its expiry, archives, kitchen and telemetry.
import assert from "node:assert/strict";
import { createHash, randomBytes } from "node:crypto";
import { rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { UI_ROOT } from "./harness.mjs";
import { startFakePlatform } from "../../tools/fake-platform/fake-platform.mjs";

describe("platform", () => {
  let lib;
  let c;
  let platform;
  before(async () => {
    lib = await bundle(join(UI_ROOT, "e2e", "fixtures", "platform-entry.ts"), "platform");
    c = await import(lib);
    c.installPlatformRuntime(c.systemRuntime());
    platform = await startFakePlatform();
  });
  after(async () => {
    await platform?.close();
    if (lib) rmSync(dirname(lib), { recursive: true, force: true });
  });

  it("enrols with a verifier that fits the challenge, once", async () => {
    const verifier = randomBytes(32).toString("base64url");
    const challenge = createHash("sha256").update(verifier).digest("base64url");
    platform.addCode("KOD-1", { kind: "main", codeChallenge: challenge });
    const client = new c.PlatformClient(platform.base, "0.1.19");
    await assert.rejects(client.enroll({ code: "KOD-1", codeVerifier: "wrong", name: "Kasa" }), /Bağlantının süresi dolmuş/);
    const enrolled = await client.enroll({ code: "KOD-1", codeVerifier: verifier, name: "Kasa" });
    assert.equal(enrolled.device.kind, "main");
    assert.ok(enrolled.token.length > 10);
    await assert.rejects(client.enroll({ code: "KOD-1", name: "Kasa" }), /Kayıt kodu geçersiz/);
    platform.addCode("SAT-1", { kind: "satellite" });
    assert.equal((await client.enrollSatellite({ code: "SAT-1", name: "Bar" })).deviceId.startsWith("pd-"), true);
    const me = await client.me(enrolled.token);
    assert.equal(me.kind, "ok");
    const call = platform.calls.find((x) => x.path === "/v1/devices/me");
    assert.equal(call.headers["x-tezgaro-app-version"], "0.1.19");
    assert.equal(call.headers.authorization, `Device ${enrolled.token}`);
  });

  it("plays scripted refusals in order, then answers again", async () => {
    const token = platform.addDevice();
    const client = new c.PlatformClient(platform.base, "0.1.19");
    platform.script("GET /devices/me", [
      { status: 401, slug: "device-token-invalid" },
      { status: 401, slug: "device-token-invalid" },
      { status: 403, slug: "device-not-main" },
      { status: 426, slug: "upgrade-required" },
      { status: 409, slug: "takeover-conflict" },
    ]);
    const kinds = [];
    for (let i = 0; i < 6; i++) {
      const r = await client.me(token);
      kinds.push(r.kind === "ok" ? "ok" : `${r.kind}:${r.problem}`);
    }
    assert.deepEqual(kinds, ["unauthorized:device-token-invalid", "unauthorized:device-token-invalid", "forbidden:device-not-main", "forbidden:upgrade-required", "conflict:takeover-conflict", "ok"]);
    // The same script set over HTTP, as a test in another process sets it.
    await fetch(`${platform.url}/_fake/script`, { method: "POST", body: JSON.stringify({ call: "GET /devices/me", answers: [{ status: 426, slug: "upgrade-required" }] }) });
    assert.deepEqual(await client.me(token), { kind: "forbidden", problem: "upgrade-required" });
    // A register of the location may take over; a device that is no register may not.
    const display = platform.addDevice({ kind: "kitchen" });
    assert.deepEqual(await client.takeover(display, { appVersion: "0.1.19" }), { kind: "forbidden", problem: "device-not-main" });
  });

  it("grants its own database, refuses the grant once expired, and keeps archives and reports", async () => {
    const token = platform.addDevice();
    const client = new c.PlatformClient(platform.base, "0.1.19");
    const grant = await client.couchToken(token);
    assert.equal(grant.kind, "ok");
    assert.equal(grant.value.url, `${platform.url}/db`);
    const database = `${grant.value.url}/${grant.value.dbName}`;
    // No database behind this one: the bearer is accepted, then refused once the grant expired.
    const before = await fetch(database, { headers: { Authorization: `Bearer ${grant.value.token}` } });
    assert.equal(before.status, 503);
    platform.expireGrants();
    assert.equal((await fetch(database, { headers: { Authorization: `Bearer ${grant.value.token}` } })).status, 401);

    const credentials = { current: async () => ({ token }), rejected: async () => undefined };
    const archives = new c.DayArchiveClient(platform.base, credentials);
    const archive = [{ database: "check_events", docs: [{ _id: "check-event:a" }] }];
    assert.deepEqual(await archives.upload("business-day-event:x", archive), { kind: "ok" });
    assert.deepEqual(await archives.read("business-day-event:x"), { kind: "ok", value: archive });
    assert.equal((await archives.read("business-day-event:none")).kind, "not-found");
    const kitchen = new c.KitchenPlatformClient(platform.base, credentials);
    assert.equal((await kitchen.createPairingCode()).kind, "ok");
    assert.deepEqual(await c.diagnosticsClient(platform.base).send({ text: "rapor" }), { kind: "ok", id: "diag-1" });
    assert.deepEqual((await client.heartbeat(token, { pendingChanges: 0, deniedCount: 0, lastPushAt: null })).kind, "ok");
    assert.deepEqual(platform.heartbeats.at(-1), { sync: { pendingChanges: 0, deniedCount: 0, lastPushAt: null } });
  });

  it("grants each location its own database and no other", async () => {
    platform.addDatabase("loc-kafe", { name: "db-kafe", upstream: null });
    platform.addCode("KAFE-1", { kind: "main", locationId: "loc-kafe", organizationId: "org-kafe" });
    const client = new c.PlatformClient(platform.base, "0.1.19");
    const cafe = await client.enroll({ code: "KAFE-1", name: "Kafe" });
    assert.deepEqual([cafe.device.locationId, cafe.device.organizationId], ["loc-kafe", "org-kafe"]);
    const mine = await client.couchToken(cafe.token);
    const other = await client.couchToken(platform.addDevice());
    assert.deepEqual([mine.value.dbName, other.value.dbName], ["db-kafe", "tenant-db"]);
    const status = (db, grant) => fetch(`${platform.url}/db/${db}/_all_docs`, { headers: { Authorization: `Bearer ${grant.value.token}` } }).then((r) => r.status);
    // Its own database is let through (none stands behind it here); the other location's is refused, both ways.
    assert.deepEqual(await Promise.all([status("db-kafe", mine), status("tenant-db", mine), status("db-kafe", other)]), [503, 403, 403]);
  });

  it("out of reach, every connection is cut; back in reach, it answers", async () => {
    platform.setReachable(false);
    await assert.rejects(fetch(`${platform.base}/healthz`));
    platform.setReachable(true);
    assert.equal((await fetch(`${platform.base}/healthz`)).status, 200);
  });
});
