// The LAN hub client against the real hub: a primary without a hub key handshakes, and a satellite registered by
// the primary pairs from the peer namespace's address and reads the business day with its own key.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { UI_ROOT } from "./harness.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";

const PEER = process.env.LANPEER_NS;

describe("hub-client", { skip: hubdMissing() ?? false }, () => {
  let hub;
  let lib;
  let client;
  before(async () => {
    // In the namespace the hub serves the LAN side too; on a plain host it stays on loopback.
    hub = await startHubd({ bind: PEER ? "0.0.0.0" : "127.0.0.1" });
    lib = await bundle(join(UI_ROOT, "e2e", "fixtures", "hub-client-entry.ts"), "hub-client");
    client = await import(lib);
    client.installPlatformRuntime(client.systemRuntime());
  });
  after(async () => {
    await hub?.close();
    if (lib) rmSync(dirname(lib), { recursive: true, force: true });
  });

  it("a hub without a hub key handshakes ok, with no hub key in the result", async () => {
    const secret = hub.secret;
    const primary = new client.LanHubClient({ baseUrl: "http://127.0.0.1:5984", pairingKey: secret });
    const r = await primary.handshake();
    assert.equal(r.ok, true, r.reason);
    assert.equal(r.node, "tezgaro-foundation-primary");
    assert.equal(r.hub, undefined);
    const stranger = await new client.LanHubClient({ baseUrl: "http://127.0.0.1:5984", pairingKey: "y".repeat(64) }).handshake();
    assert.deepEqual([stranger.ok, stranger.code], [false, "pairing_rejected"]);
  });

  it("a registered satellite pairs from 198.18.0.2 and reads the business day with its key", { skip: PEER ? false : "no peer namespace" }, async () => {
    const secret = hub.secret;
    const primary = new client.LanHubClient({ baseUrl: "http://127.0.0.1:5984", pairingKey: secret });
    const token = "sat-device-token-0001";
    const tokenHash = createHash("sha256").update(token).digest("hex");
    assert.equal(await primary.setRegisteredSatellites([{ deviceId: "sat-dev-1", name: "Bar", tokenHash }]), true);
    const satellite = `
      const c = await import(${JSON.stringify(lib)});
      c.installPlatformRuntime(c.systemRuntime());
      const base = "http://198.18.0.1:5984";
      const paired = await new c.LanHubClient({ baseUrl: base }).pairTerminal({ terminalId: "device-sat-e2e", name: "Bar", deviceToken: ${JSON.stringify(token)}, appVersion: "0.1.19" });
      const day = paired.kind === "ok" ? await c.readBusinessDayAuthority(base, paired.pairingKey) : null;
      const shake = paired.kind === "ok" ? await new c.LanHubClient({ baseUrl: base, pairingKey: paired.pairingKey }).handshake() : null;
      process.stdout.write(JSON.stringify({ kind: paired.kind, reason: paired.reason ?? null, day, shake: shake?.ok ?? null }));
    `;
    const run = spawnSync("ip", ["netns", "exec", PEER, process.execPath, "--input-type=module", "-e", satellite], { encoding: "utf8" });
    assert.equal(run.status, 0, run.stderr);
    const out = JSON.parse(run.stdout);
    assert.equal(out.kind, "ok", out.reason);
    assert.equal(out.shake, true);
    assert.equal(out.day.status, "none");
    assert.equal(out.day.currentBusinessDayId, null);
    const listed = await primary.listTerminals();
    assert.deepEqual(listed.terminals.map((t) => [t.terminalId, t.deviceId]), [["device-sat-e2e", "sat-dev-1"]]);
  });
});
