// The LAN hub client against the real hub: a primary without a hub key handshakes, and a satellite registered by
// the primary pairs from the peer namespace's address and reads the business day with its own key.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { REPO_ROOT, UI_ROOT } from "./harness.mjs";

const HUBD = join(REPO_ROOT, "build", "bin", "tezgaro-hubd");
const PEER = process.env.LANPEER_NS;
const missing = existsSync(HUBD) ? null : `${HUBD} yok (önce tezgaro-hubd hedefini derleyin)`;

function startHub(data, bind) {
  const child = spawn(HUBD, ["--data", data, "--bind", bind, "--port", "5984"], { stdio: ["ignore", "pipe", "inherit"] });
  const ready = new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      if (line.includes("hazır")) resolve(line);
    });
    child.on("exit", (code) => reject(new Error(`tezgaro-hubd ended with ${code}`)));
  });
  return { child, ready };
}

describe("hub-client", { skip: missing ?? false }, () => {
  let data;
  let hub;
  let lib;
  let client;
  before(async () => {
    data = mkdtempSync(join(tmpdir(), "tezgaro-hub-client-"));
    // In the namespace the hub serves the LAN side too; on a plain host it stays on loopback.
    hub = startHub(data, PEER ? "0.0.0.0" : "127.0.0.1");
    await hub.ready;
    lib = await bundle(join(UI_ROOT, "e2e", "fixtures", "hub-client-entry.ts"), "hub-client");
    client = await import(lib);
    client.installPlatformRuntime(client.systemRuntime());
  });
  after(() => {
    hub?.child.kill("SIGTERM");
    if (data) rmSync(data, { recursive: true, force: true });
  });

  it("a hub without a hub key handshakes ok, with no hub key in the result", async () => {
    const secret = readFileSync(join(data, "hub-secret"), "utf8").trim();
    const primary = new client.LanHubClient({ baseUrl: "http://127.0.0.1:5984", pairingKey: secret });
    const r = await primary.handshake();
    assert.equal(r.ok, true, r.reason);
    assert.equal(r.node, "tezgaro-foundation-primary");
    assert.equal(r.hub, undefined);
    const stranger = await new client.LanHubClient({ baseUrl: "http://127.0.0.1:5984", pairingKey: "y".repeat(64) }).handshake();
    assert.deepEqual([stranger.ok, stranger.code], [false, "pairing_rejected"]);
  });

  it("a registered satellite pairs from 198.18.0.2 and reads the business day with its key", { skip: PEER ? false : "no peer namespace" }, async () => {
    const secret = readFileSync(join(data, "hub-secret"), "utf8").trim();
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
