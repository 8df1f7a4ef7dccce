// A satellite's card charge with the primary's inPOS password: the primary's front-end services publish the
// password to the real hub; a satellite in the peer namespace pairs with the hub, takes the password from
// /_tezgaro/inpos before its charge and logs in with it at a stand-in of the service on its own loopback.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { UI_ROOT } from "./harness.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { startPeer } from "./peer-runner.mjs";

const PEER = process.env.LANPEER_NS;
const PASSWORD = "Kasa-Parolası-1";
const SETTINGS = {
  enabled: true, url: "https://api.inpos.example", email: "kasa@lokanta.example", vkn: "1234567890", matchId: "m-1",
  devices: [{ csn: "CSN-0001", alias: "Kasa", isActive: true, isDefault: true, matchId: "m-1" }],
};

/** The terminal's services over memory stores, as one peer step sets them up in `ctx`. */
const services = (hubBase, pairingKey) => `
  lib.installPlatformRuntime(lib.systemRuntime());
  const secrets = new Map();
  const value = ${JSON.stringify(SETTINGS)};
  ctx.settings = new lib.TerminalSettings({
    store: { value: async () => value, change: async () => undefined },
    secure: { read: async (n) => secrets.get(n) ?? null, write: async (n, t) => (secrets.set(n, t), true) },
    driver: null,
    log: { warn: () => undefined },
  });
  ctx.sharing = new lib.TerminalPasswordSharing({ settings: ctx.settings, log: { warn: (t) => (ctx.warnings ??= []).push(t) } });
  ctx.hub = new lib.LanHubClient({ baseUrl: ${JSON.stringify(hubBase)}, pairingKey: ${pairingKey} });
`;

describe("satellite card charge", { skip: hubdMissing() ?? (PEER ? false : "no peer namespace") }, () => {
  let hub;
  let lib;
  let primary;
  let satellite;
  before(async () => {
    hub = await startHubd({ bind: "0.0.0.0", args: ["--tenant", "store-1"] });
    lib = await bundle(join(UI_ROOT, "e2e", "fixtures", "satellite-card-entry.ts"), "satellite-card", { target: "node" });
    primary = startPeer(null, lib);
    satellite = startPeer(PEER, lib);
  });
  after(async () => {
    await satellite?.close();
    await primary?.close();
    await hub?.close();
    if (lib) rmSync(dirname(lib), { recursive: true, force: true });
  });

  it("the satellite reads the password from /_tezgaro/inpos and charges with it", async () => {
    await primary.call(`${services(hub.url, JSON.stringify(hub.secret))}
      await ctx.sharing.onPrimary(ctx.hub);
      await ctx.settings.saveCredentials({}, ${JSON.stringify(PASSWORD)});
      await new Promise((r) => setTimeout(r, 0));
    `);
    const token = "sat-device-token-card";
    const tokenHash = createHash("sha256").update(token).digest("hex");
    const reg = await hub.request("/_tezgaro/registered-satellites", { method: "PUT", body: JSON.stringify([{ deviceId: "sat-dev-1", name: "Bar", tokenHash }]) });
    assert.ok(reg.ok, `registered satellites: HTTP ${reg.status}`);
    const got = await satellite.call(`
      lib.installPlatformRuntime(lib.systemRuntime());
      const base = "http://198.18.0.1:5984";
      const paired = await new lib.LanHubClient({ baseUrl: base }).pairTerminal({ terminalId: "device-sat-card", name: "Bar", deviceToken: ${JSON.stringify(token)}, appVersion: "0.1.19" });
      if (paired.kind !== "ok") throw new Error("pairing: " + paired.reason);
      ${services("http://198.18.0.1:5984", "paired.pairingKey")}
      const before = await ctx.settings.hasStoredPassword();
      // The service's stand-in on the satellite's own loopback: it approves an order only for the primary's password.
      const http = await import("node:http");
      const logins = [];
      const server = http.createServer((req, res) => {
        let body = "";
        req.on("data", (c) => (body += c));
        req.on("end", () => {
          res.writeHead(200, { "content-type": "application/json" });
          if (req.url === "/api/login") {
            logins.push(JSON.parse(body).password);
            return res.end(JSON.stringify({ token: "tok-1" }));
          }
          res.end(JSON.stringify({ id: "ord-1", status: "APPROVED", totalAmount: 280, receipt: { no: "R-1" } }));
        });
      });
      await new Promise((r) => server.listen(0, "127.0.0.1", r));
      const port = server.address().port;
      const fetchTo = (url, init) => fetch(url.replace("https://api.inpos.example", "http://127.0.0.1:" + port), init);
      const timers = { nowMs: () => Date.now(), after: (fn, ms) => { const h = setTimeout(fn, ms); return () => clearTimeout(h); }, every: () => () => undefined };
      const driver = new lib.PaymentTerminalDriver(lib.webInposTransport(fetchTo, ["api.inpos.example", "test-api.inpos.example"]), timers);
      const charge = new lib.TerminalCharge({
        settings: ctx.settings, driver, journal: new lib.PendingOperationStore(new lib.MemoryPouch("sat-journal", { adapter: "memory" })),
        lock: new lib.BusinessDayLock(), dayIsOpen: async () => true, nowIso: () => new Date().toISOString(), log: { warn: () => undefined },
      });
      charge.setBeforeCharge(() => ctx.sharing.beforeCharge());
      await ctx.sharing.onSatellite(ctx.hub);
      const result = await charge.charge({
        amountKurus: 28000, checkId: "check-1", idempotencyKey: "check-1:att-1", items: [{ name: "Adana", quantity: 1, priceKurus: 28000, vat: 10 }],
        tableLabel: "Masa 7", settlement: { checkId: "check-1", attemptId: "att-1", businessDayId: "bd-1", actorId: "ali", amountKurus: 28000, discountKurus: 0 },
      });
      server.close();
      return { before, after: await ctx.settings.getPassword(), logins, result, warnings: ctx.warnings ?? [] };
    `);
    assert.equal(got.before, false);
    assert.equal(got.after, PASSWORD);
    assert.deepEqual(got.logins, [PASSWORD]);
    assert.equal(got.result.status, "approved");
    assert.deepEqual(got.warnings, []);
  });
});
