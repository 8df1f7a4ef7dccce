// The night after, on the evening's site: the primary's window stops and both satellites lock with
// "primary-unreachable" (their own network is up); a manager takes over on the first satellite from its lock
// screen with the PIN and the platform's acceptance, and its hub runs under the raised generation; the other
// satellite finds it and follows; the old window, started again, finds the newer hub, lists the records the new
// primary never received (the last orders, taken while the satellites slept) in its discard panel, prints and
// discards them with the manager's PIN, and continues as a satellite. A second business, a browser register on its
// own cloud database at the platform, takes orders and closes a day.
// Skipped with a message without Xvfb, WebKitWebDriver or the namespaces.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync } from "node:fs";
import { spawnSync } from "node:child_process";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { missingPrerequisite } from "./harness.mjs";
import { BIN, siteMissing } from "./site/peers.mjs";
import { readSecure } from "./site/app-page.mjs";
import { reachStaffLogin } from "./site/primary.mjs";
import { PLATFORM_HOST } from "./site/platform.mjs";
import { createSite } from "./site/site.mjs";
import { checkDiscardedAbsent, discardOnTheOldTill, lastOrdersAtTheTill, sleepSatellites } from "./site/discard.mjs";
import { secondBusiness } from "./site/second-business.mjs";
import { TENANT } from "./site/peers.mjs";
import { STAFF, tableName } from "./site/store.mjs";
import { until } from "./site/window-driver.mjs";

const needed = ["tezgaro-pos", "tzg-fake-printer"].map((b) => join(BIN, b)).find((f) => !existsSync(f));
const missing =
  missingPrerequisite() ??
  (needed ? `${needed} yok (önce derleyin)` : null) ??
  (spawnSync("sh", ["-c", "command -v WebKitWebDriver"]).status === 0 ? null : "WebKitWebDriver yok") ??
  siteMissing({ peers: 3 });
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-roles-shots-"));

describe("roles", { skip: missing ?? false }, () => {
  const site = createSite("roles", { shots: SHOTS });
  const sent = [];
  // The satellites asleep while the till takes its last orders, and what of those the new primary will lack.
  let asleep = null;
  let unsent = null;
  const cafe = secondBusiness(site, { shots: SHOTS });
  before(() => site.prepare());
  after(async () => {
    asleep?.wake();
    await cafe.stop();
    await site.finish();
  });
  // A register whose data layer finished its first sync on its session: its staff login ready for a PIN (which
  // waits for that sync), or a work view.
  const workable = (sat) =>
    sat.page.waitForSelector(".app-root[data-view=staff-login] .view-login[data-phase=ready], .app-root[data-view=dashboard], .app-root[data-view=home]", { timeout: 90000 });
  const lockOf = (sat) => sat.lockState();

  site.run(it, [
    ["the site starts; the manager opens the day and each satellite sends a check", async () => {
      await site.startAll();
      const [till, ...satellites] = site.registers;
      await reachStaffLogin(site.primary.driver, "ready");
      await till.signIn(STAFF.manager.pin);
      await site.primary.hands.clicks([".navbar-tz .nav-link", "Gün Sonu"], [".view-end-day button", "Gün Başı"]);
      await site.primary.hands.textOf(".view-end-day [data-day-status=open]");
      for (const [i, reg] of satellites.entries()) {
        await reg.signIn(STAFF.waiters[i].pin);
        const table = tableName(i + 1);
        sent.push({ table, total: (await reg.sendOrder(table, ["p-adana", "p-ayran"])).total, reg });
      }
      // The satellites paired through the list the platform's heartbeat gave the primary's hub, and the window
      // reached the platform through its one tunnelled host.
      const beats = site.platform.fake.calls.filter((c) => c.path === "/v1/devices/me/heartbeat");
      assert.ok(beats.length > 0 && beats.every((c) => c.headers.authorization === `Device ${site.secrets.primaryDeviceToken}`), `heartbeats: ${beats.length}`);
      assert.deepEqual([...new Set(site.platform.tunnel.asked)], [`${PLATFORM_HOST}:443`]);
      await until("both checks on the primary", async () => (await site.prefixed("check-event:")).filter((e) => e.eventType === "ticket_opened").length === sent.length, 60000);
      // Every register holds the night's checks before the primary goes: what the new primary starts from.
      for (const sat of site.peers.satellite) {
        for (const c of sent) await sat.page.waitForSelector(`.table-card[data-table="${c.table}"]:not(.table-card--free)`, { timeout: 60000 });
      }
    }],
    ["the satellites sleep off the LAN and the internet is down while the cashier takes the last orders and an expense at the till", async () => {
      asleep = sleepSatellites(site);
      // A failure here wakes them at once, so that the failure's own screenshots can be taken.
      unsent = await lastOrdersAtTheTill(site).catch((e) => (asleep.wake(), Promise.reject(e)));
      site.log.stamp("unsent", unsent);
    }],
    ["the primary stops: both satellites lock with primary-unreachable", async () => {
      await site.primary.stop();
      site.primary = null;
      // They wake to a till that is gone.
      asleep.wake();
      const stopped = site.log.stamp("primary", { state: "stopped" });
      for (const sat of site.peers.satellite) {
        const locked = await until(`${sat.row.name} locked`, async () => ((await lockOf(sat)).kind === "locked" ? lockOf(sat) : null), 60000);
        assert.deepEqual(locked, { kind: "locked", reason: "primary-unreachable" });
        site.log.stamp("lock", { register: sat.row.name, afterMs: Date.now() - stopped.t });
        await sat.page.screenshot({ path: join(SHOTS, `roles-${sat.row.terminalId}-locked.png`) });
      }
    }],
    ["a manager takes over on the first satellite with the PIN and the platform's acceptance: its hub shows the raised generation and its device id", async () => {
      const [sat] = site.peers.satellite;
      await sat.page.click(".lock button:text-is('Bu terminali ana kasa yap')", { timeout: 60000 });
      await sat.page.waitForSelector(".lock .takeover .summary");
      await sat.page.screenshot({ path: join(SHOTS, "roles-takeover-form.png") });
      await sat.page.fill(".lock .takeover-pin", STAFF.manager.pin);
      await sat.page.click(".lock button:text-is('Ana kasa yap')");
      // Its hub asked through its own door with the terminal secret its native side keeps, as its app asks it.
      const shake = await until("the new primary's handshake", async () => {
        if (JSON.parse((await readSecure(sat.page, ["device_role"])).device_role ?? "null")?.role !== "primary") return null;
        const secret = await sat.runner.handle({ cmd: "get_terminal_secret", args: {} });
        if (!secret.ok || !secret.value) return null;
        return sat.page.evaluate(async (key) => {
          const r = await fetch("http://127.0.0.1:5984/_tezgaro/handshake?v=2", { headers: { "X-Pairing-Key": key } }).catch(() => null);
          return r?.ok ? { ...(await r.json()), key } : null;
        }, secret.value);
      }, 90000);
      site.secrets.terminals.push(shake.key);
      assert.deepEqual([shake.generation, shake.deviceId, shake.tenantId], [2, sat.deviceId, TENANT], JSON.stringify(shake));
      assert.deepEqual(site.platform.fake.takeovers, [{ deviceId: `pd-${sat.row.terminalId}`, generation: 2 }]);
      site.log.stamp("takeover", { register: sat.row.name, generation: shake.generation });
      await until(`${sat.row.name} unlocked as the primary`, async () => (await lockOf(sat)).kind === "linked", 60000);
      await workable(sat);
      await sat.page.screenshot({ path: join(SHOTS, "roles-new-primary.png") });
    }],
    ["the other satellite finds the new primary and follows it", async () => {
      const [primary, sat] = site.peers.satellite;
      const started = Date.now();
      const session = await until(`${sat.row.name} on the new primary`, async () => {
        // Its page may start again on the way (a new hub resets its local data): a reading in between is none.
        // What it keeps: still a satellite, the primary it reached last, the key that primary gave it.
        const kept = await readSecure(sat.page, ["device_role", "lan_last_primary_node", "lan_satellite_pairing_key"]).catch(() => null);
        const node = JSON.parse(kept?.lan_last_primary_node ?? "null");
        const linked = (await lockOf(sat).catch(() => null))?.kind === "linked";
        const secondary = JSON.parse(kept?.device_role ?? "null")?.role === "secondary";
        if (!(secondary && node?.ip === primary.row.address && node.port === 5984 && kept.lan_satellite_pairing_key && linked)) return null;
        // Its key works on the new primary's hub, from where it stands. A reading taken while it still pairs and
        // attaches may hold a key the hub no longer takes (seen once, 0.5 s after the takeover): the reading it
        // settles on must hold one the hub takes.
        const status = await sat.page.evaluate(async ([url, key]) => (await fetch(`${url}/_tezgaro/handshake?v=2`, { headers: { "X-Pairing-Key": key } })).status, [`http://${primary.row.address}:5984`, kept.lan_satellite_pairing_key]).catch(() => null);
        return status === 200 ? { pairingKey: kept.lan_satellite_pairing_key } : null;
      }, 120000);
      site.secrets.pairingKeys.push(session.pairingKey);
      site.log.stamp("follow", { register: sat.row.name, afterMs: Date.now() - started });
      await workable(sat);
      // A waiter signs in on it and finds both open checks of the night, now from the new primary.
      await site.registers[2].signIn(STAFF.waiters[1].pin);
      await sat.page.click(".navbar-tz .nav-link:text-is('Satış')");
      for (const c of sent) await sat.page.waitForSelector(`.table-card[data-table="${c.table}"]:not(.table-card--free)`, { timeout: 60000 });
      await sat.page.screenshot({ path: join(SHOTS, `roles-${sat.row.terminalId}-follows.png`) });
      for (const r of site.log.of("lock")) console.log(`[roles] ${r.register} locked ${r.afterMs} ms after the primary stopped`);
      for (const r of site.log.of("follow")) console.log(`[roles] ${r.register} followed the new primary ${r.afterMs} ms after it was up`);
    }],
    ["the old primary, started again in its window, learns of the newer hub and continues as its satellite", async () => {
      const old = await site.restartPrimary();
      const started = Date.now();
      // It finds the newer hub on the LAN and pairs with it under the token the platform lists it by; before its
      // local data goes, the records the new hub lacks are listed, printed and discarded with the manager's PIN;
      // then it opens on the staff login as a satellite, the panel gone.
      await discardOnTheOldTill(site, old, unsent);
      await until("the old primary on the staff login", async () => (await old.driver.script("return document.querySelector('.app-root')?.getAttribute('data-view') === 'staff-login' && document.querySelector('.view-login')?.dataset.phase === 'ready'").catch(() => false)) === true, 120000);
      site.log.stamp("demoted", { register: "Kasa 1", afterMs: Date.now() - started });
      const text = String(await old.driver.script("return document.body.innerText"));
      assert.doesNotMatch(text, /kasaya ulaşmamış/);
      await site.registers[0].signIn(STAFF.waiters[0].pin);
      await old.hands.clicks([".navbar-tz .nav-link", "Satış"]);
      for (const c of sent) await old.hands.textOf(`.table-card[data-table="${c.table}"]:not(.table-card--free)`);
      await checkDiscardedAbsent(site, old.hands);
      // Its own hub is gone: the register it had been no longer answers on the LAN.
      assert.equal(await fetch(`http://198.18.0.1:5984/_tezgaro/handshake?v=2`).then((r) => r.status, () => "refused"), "refused");
      // The registers' pages took every document they pulled, the history's business days among them: days they
      // skipped would leave the new primary's page with none but today's.
      assert.deepEqual(site.logs.lines.filter((l) => l.includes("şema ihlali")), []);
      await site.windowShot("roles-old-primary-as-satellite");
      console.log(`[roles] the old primary continued as a satellite ${Date.now() - started} ms after its start`);
    }],
    ...cafe.steps,
  ]);
});

if (missing) console.log(`[e2e] roles atlandı: ${missing}`);
