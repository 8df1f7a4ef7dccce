// A second register on the other machine of the LAN (its Chromium in the peer namespace, tezgaro-cmd as its
// native side): registered as a satellite through the account hand-off, it finds no announced primary, is given
// the primary's address by hand, pairs with the real hub (tezgaro-hubd), wipes and reloads for the new hub,
// pairs again by itself (the hand-off's link handled once), attaches with its day plan and reaches the staff login. A primary of another tenant is
// then refused and no local data changes. Screenshots go to $TEZGARO_SHOTS.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdirSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { deliver, LogCollector, missingPrerequisite, NativeRunner } from "./harness.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { launchPeer, openOnboarding, startBench } from "./onboarding-page.mjs";

const PEER = process.env.LANPEER_NS;
const missing = missingPrerequisite() ?? hubdMissing() ?? (PEER ? null : "no peer namespace");
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
const meta = { schemaVersion: 1, createdAt: "2026-03-31T08:00:00.000Z", updatedAt: "2026-03-31T08:00:00.000Z", deviceId: "device-1", tenantId: "loc-1" };
const rights = { components: { store: true, cashbox: true, endoftheday: true, reports: true, settings: true }, cancelCheck: true, cancelProduct: true, discount: true, payment: true, end: true, moveTable: true, moveProduct: true, giveFree: true, undoPayment: true, acceptOrder: true, reopenCheck: true };
const STAFF = [
  { _id: "g1", db_name: "users_group", type: "user_group", name: "Yönetici", description: "", auth: rights, status: 1, timestamp: 1, ...meta },
  { _id: "u1", db_name: "users", type: "user", name: "Ali", role: "Yönetici", role_id: "g1", pincode: "1357", status: 1, timestamp: 1, ...meta },
];
const sha256 = (t) => createHash("sha256").update(t).digest("hex");

describe("satellite-pair", { skip: missing ?? false }, () => {
  let bench;
  let other;
  let peer;
  let runner;
  const logs = new LogCollector();
  before(async () => {
    bench = await startBench({ hubd: true, bind: "0.0.0.0", hubdArgs: ["--tenant", "loc-1", "--organization", "org-1", "--device-id", "hub-primary-1", "--generation", "1"] });
    // The primary of another business on the same LAN, with its own list of registered satellites.
    other = await startHubd({ bind: "0.0.0.0", port: 5985, args: ["--tenant", "loc-other", "--organization", "org-other"] });
    peer = await launchPeer(PEER);
    runner = new NativeRunner(logs);
    // The portal opens in the system browser: the test plays the owner there.
    runner.scriptValue("open_external_url", null);
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[satellite-pair] screenshots in ${SHOTS}`);
  });
  after(async () => {
    await peer?.close();
    await runner?.close();
    await other?.close();
    await bench?.close();
  });

  it("registers, pairs by address, attaches and reaches the staff login; another tenant's primary is refused", async () => {
    const { hub, platform, script } = bench;
    assert.equal((await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: STAFF }) })).status, 201);
    const { context, page, problems } = await openOnboarding(peer, { script, platform, runner, logs });
    try {
      await page.waitForSelector(".view-signin");
      await page.click("text=Uydu terminal olarak bağlan (Yerel Ağ)");
      // The hand-off's portal address, as the system browser would open it.
      let opened = null;
      for (let i = 0; i < 100 && !opened; i++) {
        opened = runner.calls.find((c) => c.name === "open_external_url")?.args?.url ?? null;
        if (!opened) await new Promise((r) => setTimeout(r, 100));
      }
      const portal = new URL(opened);
      assert.equal(portal.searchParams.get("role"), "satellite");
      platform.addCode("UYDU-0001", { kind: "satellite", codeChallenge: portal.searchParams.get("code_challenge") });
      const back = `${portal.searchParams.get("redirect_uri")}?state=${portal.searchParams.get("state")}&code=UYDU-0001`;
      // The shell keeps a delivered link until the page takes it, beside the event: the reload after the reset
      // below must not find it again.
      let kept = back;
      const handle = runner.handle.bind(runner);
      runner.handle = (m) => {
        if (m.cmd !== "take_pending_account_handoff") return handle(m);
        runner.calls.push({ name: m.cmd, args: m.args });
        const value = kept;
        kept = null;
        return Promise.resolve({ ok: true, value });
      };
      await deliver(page, "account-handoff-return", back);

      // Registered: no primary announces itself on this LAN, so the address is given by hand.
      await page.waitForSelector('.view-discovery [data-state="not-found"]', { timeout: 60_000 });
      const token = [...platform.devices.entries()].find(([, d]) => d.kind === "satellite")?.[0];
      assert.ok(token, "the satellite was not registered on the platform");
      const listed = await hub.request("/_tezgaro/registered-satellites", { method: "PUT", body: JSON.stringify([{ deviceId: "pd-1", name: "Uydu", tokenHash: sha256(token) }]) });
      assert.ok(listed.ok, `registered-satellites ${listed.status}`);
      await page.screenshot({ path: join(SHOTS, "satellite-pair-not-found.png") });
      await page.fill(".view-discovery .manual-address", "http://198.18.0.1:5984/alldata");
      await page.click(".view-discovery .manual button");

      // A new hub: the local data is wiped and the page reloads, then pairs with the remembered primary itself.
      await page.waitForSelector(".view-login[data-phase=ready]", { timeout: 90_000 });
      const session = await page.evaluate(() => {
        const { shellUi, composition } = window.__frame;
        const s = shellUi.shell.session.get();
        return { role: s?.role, baseUrl: s?.baseUrl, attached: composition.services.legacy.status().attached, tenant: composition.services.legacy.registry.identity.tenantId() };
      });
      assert.deepEqual(session, { role: "secondary", baseUrl: "http://198.18.0.1:5984", attached: true, tenant: "loc-1" });
      // The hub was new to it: its local data was wiped once (no quarantine) before it followed the hub.
      assert.deepEqual(runner.calls.filter((c) => c.name === "reset_app_data").map((c) => c.args), [{ quarantine: false }]);
      await page.screenshot({ path: join(SHOTS, "satellite-pair-login.png") });

      // Another business's primary: refused before anything local is touched.
      const otherList = await other.request("/_tezgaro/registered-satellites", { method: "PUT", body: JSON.stringify([{ deviceId: "pd-x", name: "Başka", tokenHash: sha256("x".repeat(32)) }]) });
      assert.ok(otherList.ok);
      const count = () => page.evaluate(async () => (await window.__frame.composition.services.legacy.registry.master.info()).doc_count);
      const docsBefore = await count();
      await page.evaluate(() => window.__frame.shellUi.shell.setViewState("discover"));
      await page.fill(".view-discovery .manual-address", "198.18.0.1:5985");
      await page.click(".view-discovery .manual button");
      await page.waitForSelector('.view-discovery [data-state="pair-failed"]', { timeout: 30_000 });
      const refusal = await page.textContent(".view-discovery .pair-error");
      assert.match(refusal, /Uydu Terminal olarak kayıtlıdır/);
      assert.equal(await count(), docsBefore);
      const still = await page.evaluate(() => ({
        baseUrl: window.__frame.shellUi.shell.session.get()?.baseUrl,
        tenant: window.__frame.composition.services.legacy.registry.identity.tenantId(),
      }));
      assert.deepEqual(still, { baseUrl: "http://198.18.0.1:5984", tenant: "loc-1" });
      await page.screenshot({ path: join(SHOTS, "satellite-pair-other-tenant.png") });
      assert.deepEqual(problems, []);
      logs.assertNoSecret([token, hub.secret, other.secret]);
    } finally {
      await context.close();
    }
  });
});

if (missing) console.log(`[e2e] satellite-pair atlandı: ${missing}`);
