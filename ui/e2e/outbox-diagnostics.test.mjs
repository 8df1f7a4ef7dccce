// The developer tools in Chromium on a primary register attached to tezgaro-hubd: seven taps on the version open
// "Tanı"; a sample operation reaches `operation:<id>` on the hub and recording it again makes no copy (one
// revision); the collection browser shows a staff PIN as "****" and its last two digits; the support report waits
// while the platform is down and goes when it is back, with a logged e-mail address as "[eposta]" and no secret
// of the run in it. A satellite's operation reaches the primary, its report reaches the platform through the
// primary's telemetry relay with no secret in it, its local reset leaves the primary's data and its outbox alone;
// after its pairing is revoked a flush of two stops at the first.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, describe, it } from "node:test";
import { startFakePlatform } from "../../tools/fake-platform/fake-platform.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { missingPrerequisite } from "./harness.mjs";
import { meta, registerSetup, until } from "./register-page.mjs";

const missing = missingPrerequisite() ?? hubdMissing();
const PLATFORM = "https://platform.tezgaro.example/v1";
const NS = process.env.LANPEER_NS;


describe("outbox and diagnostics", { skip: missing ?? false }, () => {
  let setup;
  let hub;
  let reg;
  let platform;
  let relayDir;
  /** What the platform answers the report with: 503 while it is "down". */
  let platformUp = false;
  const reports = [];
  before(async () => {
    setup = await registerSetup("outbox-diagnostics");
    // The hub forwards its satellites' reports to the fake platform, under the store's name.
    platform = await startFakePlatform();
    relayDir = mkdtempSync(join(tmpdir(), "tezgaro-relay-"));
    writeFileSync(join(relayDir, "relay.json"), JSON.stringify({ baseUrl: platform.base, tenant: "store-e2e" }));
    // On every interface of the namespace: a satellite reaches it at 198.18.0.1.
    hub = await startHubd({ bind: "0.0.0.0", args: ["--telemetry-relay-file", join(relayDir, "relay.json")] });
    const user = { _id: "user-ayse", db_name: "users", type: "user", name: "Ayşe", pincode: "483920", role: "Kasiyer", role_id: "grp-1", status: 1, timestamp: 1, ...meta };
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [user] }) });
    assert.equal(r.status, 201, await r.text());
    reg = await setup.open(hub);
    await reg.page.route(`${PLATFORM}/**`, async (route) => {
      const url = new URL(route.request().url());
      if (url.pathname.endsWith("/telemetry/diagnostics")) {
        if (!platformUp) return route.fulfill({ status: 503, body: "" });
        reports.push(route.request().postData());
        return route.fulfill({ status: 202, contentType: "application/json", body: JSON.stringify({ id: `rep-${reports.length}` }) });
      }
      return route.fulfill({ status: 404, body: "" });
    });
  });
  after(async () => {
    await setup?.close();
    await hub?.close();
    await platform?.close();
    if (relayDir) rmSync(relayDir, { recursive: true, force: true });
  });

  it("seven taps on the version open Tanı", async () => {
    const { page } = reg;
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("settings"));
    await page.locator('[data-tile="9"]').click();
    await page.locator(".subnav button", { hasText: "Hesap" }).click();
    const version = page.locator("[data-version]");
    for (let i = 0; i < 6; i++) await version.click();
    assert.equal(await page.locator('[data-tile="12"]').count(), 0);
    await version.click();
    assert.equal(await page.locator(".dev-note").textContent(), "Geliştirici modu açıldı (Ayarlar › Tanı).");
    await setup.shot(page, "settings-general-account");
    await page.locator('[data-tile="12"]').click();
    await page.locator("[data-dev-tools]").waitFor();
  });

  it("a sample operation reaches the hub once; recording it again makes no copy", async () => {
    const { page } = reg;
    await page.locator('[data-action="sample"]').click();
    const note = await until("the sample's note", async () => {
      const t = await page.locator("[data-action-note]").textContent().catch(() => "");
      return /^Kaydedildi: op-/.test(t ?? "") ? t : null;
    });
    const id = /Kaydedildi: (op-[0-9a-f-]+)/.exec(note)[1];
    const stored = await until("operation on the hub", async () => {
      const r = await hub.request(`/alldata/${encodeURIComponent(`operation:${id}`)}`);
      return r.status === 200 ? r.json() : null;
    });
    assert.equal(stored.kind, "sample.operation");
    assert.equal(stored.outbox, undefined);
    await page.locator('[data-action="duplicate"]').click();
    await until("the duplicate's note", async () => (await page.locator("[data-action-note]").textContent()) === `"${id}" zaten kayıtlı — kopya OLUŞTURULMADI ✔`);
    // The next delivery rounds find nothing new: the hub keeps its first and only revision.
    await until("the sent count", async () => (await page.locator('[data-count="sent"]').textContent()) === "1");
    const again = await (await hub.request(`/alldata/${encodeURIComponent(`operation:${id}`)}?revs_info=true`)).json();
    assert.match(again._rev, /^1-/);
    await setup.shot(page, "settings-diagnostics-outbox");
  });

  it("the collection browser shows a staff PIN as four stars and its last two digits", async () => {
    const { page } = reg;
    await page.locator('[data-collection="users"]').click();
    const row = page.locator('[data-doc="user-ayse"]');
    await row.waitFor();
    const text = await row.textContent();
    assert.match(text, /pincode: \*\*\*\*20/);
    assert.doesNotMatch(text, /483920/);
    await setup.shot(page, "settings-diagnostics-collections");
  });

  it("the report waits while the platform is down and goes when it is back, redacted", async () => {
    const { page } = reg;
    await page.evaluate(() => window.__log.info("[tanı-e2e] müşteri ali.veli@ornek.com.tr aradı"));
    await until("the hub's handshake", () => page.evaluate(() => window.__frame.shellUi.shell.upstreamReachable.get()));
    await page.locator("[data-send-report]").click();
    await until("the queued message", async () =>
      (await page.locator("[data-report-message]").textContent().catch(() => ""))?.startsWith("İnternet bağlantısı yok; tanı raporu kaydedildi"));
    assert.equal(reports.length, 0);
    platformUp = true;
    await page.evaluate(() => window.__frame.shellUi.ui.diagnosticsReportUi.flushPending());
    await until("the sent message", async () => (await page.locator("[data-report-message]").textContent())?.startsWith("Tanı raporu gönderildi."));
    assert.equal(reports.length, 1);
    const body = reports[0];
    assert.match(body, /müşteri \[eposta\] aradı/);
    assert.doesNotMatch(body, /ali\.veli@ornek\.com\.tr/);
    assert.ok(!body.includes(hub.secret), "the hub secret left in the report");
    const sent = JSON.parse(body);
    assert.equal(sent.surface, "pos");
    assert.equal(sent.summary.appVersion, sent.release);
    await setup.shot(page, "settings-diagnostics-report");
    assert.deepEqual(reg.problems, []);
  });

  it("on the primary a local reset without a cloud copy is refused, and Gün Başı reloads the data", async () => {
    const { page } = reg;
    assert.equal(await page.locator('[data-day="open"]').count(), 1, "the primary's business-day buttons");
    await page.locator('[data-action="reset-local"]').click();
    await until("the refusal", async () =>
      (await page.locator("[data-action-note]").textContent()) === "Yerel veri sıfırlanamaz: bulut senkronu yapılandırılmamış; silinen veri buluttan geri alınamaz.");
    assert.equal(await page.evaluate(() => window.__frame.shellUi.shell.pendingConfirm.get()), null, "a refused reset asks nothing");
    assert.ok((await hub.request("/alldata/user-ayse")).ok, "the hub's copy is untouched");
    await setup.shot(page, "settings-diagnostics-reset-refused");
    await page.locator('[data-action="reload"]').click();
    await until("the reload's note", async () => /^Gün başı: /.test((await page.locator("[data-action-note]").textContent()) ?? ""));
    await page.locator('[data-collection="users"]').waitFor();
    assert.deepEqual(reg.problems, []);
  });

  it("a paired satellite's data-layer attach is not refused; its sample operation reaches the primary; after a revoke a flush of two stops at the first", { skip: NS ? false : "no peer namespace" }, async () => {
    const token = "sat-token-0001";
    const sat = await setup.openSatellite(hub, { token, tokenHash: createHash("sha256").update(token).digest("hex") });
    const { page } = sat;
    // The satellite's data layer replicates with the hub under its pairing key.
    await until("the satellite's data layer", () => page.evaluate(() => {
      const st = window.__frame.composition.services.legacy.status();
      return st.attached && st.syncState === "idle";
    }));
    assert.equal(await page.evaluate(() => window.__frame.composition.services.legacy.status().lastError ?? null), null);
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("settings"));
    await page.locator('[data-tile="12"]').click();
    await page.locator('[data-action="sample"]').click();
    const note = await until("the sample's note", async () => {
      const t = await page.locator("[data-action-note]").textContent().catch(() => "");
      return /^Kaydedildi: op-/.test(t ?? "") ? t : null;
    });
    const id = /Kaydedildi: (op-[0-9a-f-]+)/.exec(note)[1];
    const stored = await until("the satellite's operation on the primary", async () => {
      const r = await hub.request(`/alldata/${encodeURIComponent(`operation:${id}`)}`);
      return r.status === 200 ? r.json() : null;
    });
    assert.match(stored._rev, /^1-/);

    // The report leaves through the primary: the hub's relay stamps the store's name on it.
    await page.evaluate(() => window.__log.info("[tanı-e2e] uydu müşterisi ali.veli@ornek.com.tr"));
    await until("the hub's handshake", () => page.evaluate(() => window.__frame.shellUi.shell.upstreamReachable.get()));
    await page.locator("[data-send-report]").click();
    await until("the sent message", async () => (await page.locator("[data-report-message]").textContent().catch(() => ""))?.startsWith("Tanı raporu gönderildi."));
    assert.equal(platform.diagnostics.length, 1);
    const relayed = platform.diagnostics[0];
    assert.equal(relayed.tenant, "store-e2e");
    assert.equal(relayed.surface, "pos");
    const text = JSON.stringify(relayed);
    assert.match(text, /uydu müşterisi \[eposta\]/);
    const pairingKey = await page.evaluate(() => window.__frame.shellUi.shell.session.get().pairingKey);
    for (const secret of [hub.secret, pairingKey, token]) assert.ok(!text.includes(secret), "a secret of the run reached the report");
    assert.ok(!text.includes("ali.veli@ornek.com.tr"));
    await setup.shot(page, "satellite-diagnostics");

    // Its local reset empties its own copy only: the primary's documents and its own outbox stay.
    await page.locator('[data-action="reset-local"]').click();
    const asked = page.getByRole("alertdialog");
    await asked.waitFor();
    assert.match(await asked.textContent(), /Bu terminal Secondary — yalnız KENDİ yerel önbelleği silinir/);
    await setup.shot(page, "satellite-diagnostics-reset");
    await asked.getByRole("button", { name: "Devam Et" }).click();
    await until("the reset's note", async () =>
      (await page.locator("[data-action-note]").textContent()) === "Yerel veri sıfırlandı — settings korundu, diğer koleksiyonlar boşaltıldı (yalnız bu terminalin yerel kopyası).");
    await until("the data layer attached again", () => page.evaluate(() => window.__frame.composition.services.legacy.status().attached));
    assert.ok((await hub.request("/alldata/user-ayse")).ok, "the primary's copy is untouched");
    const kept = await page.evaluate(async () => (await window.__frame.composition.services.operations.listRecent(10)).map((o) => o.operationId));
    assert.ok(kept.includes(id), "the reset took the outbox's operation");

    const removed = await hub.request(`/_tezgaro/terminals/${sat.terminalId}`, { method: "DELETE" });
    assert.ok(removed.ok, `DELETE answered ${removed.status}`);
    await page.evaluate(async () => {
      const ops = window.__frame.composition.services.operations;
      await ops.record({ operationId: "after-revoke-1", kind: "k", payload: 1 });
      await ops.record({ operationId: "after-revoke-2", kind: "k", payload: 2 });
    });
    await page.evaluate(() => window.__frame.shellUi.ui.flushOutboxNow());
    const state = await page.evaluate(async () => {
      const list = await window.__frame.composition.services.operations.listRecent(10);
      return Object.fromEntries(list.map((o) => [o.operationId, o.outbox]));
    });
    assert.equal(state["after-revoke-1"].status, "failed");
    assert.equal(state["after-revoke-1"].lastError, "Eşleştirme anahtarı reddedildi (401).");
    assert.deepEqual(state["after-revoke-2"], { status: "pending", attempts: 0, lastError: null, sentAt: null });
    assert.equal((await hub.request(`/alldata/${encodeURIComponent("operation:after-revoke-1")}`)).status, 404);
    assert.deepEqual(sat.problems, []);
  });
});
