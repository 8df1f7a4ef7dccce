// A browser register linked through the account hand-off: the portal (a route here) returns to "#/bagla" with
// the state and a code, the device enrols with its verifier, the cloud link's grant carries its documents to
// the cloud database (the hub's alldata behind the platform's bearer check), and two confirmed refusals end
// the link in `revoked`. Screenshots go to $TEZGARO_SHOTS.
import assert from "node:assert/strict";
import { mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { startFakePlatform } from "../../tools/fake-platform/fake-platform.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { launch, LogCollector, missingPrerequisite, ORIGIN, UI_ROOT } from "./harness.mjs";

const missing = missingPrerequisite() ?? hubdMissing();
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));
const PAGE = '<!doctype html><html lang="tr"><meta charset="utf-8"><div id="app"></div><script type="module" src="/frame.js"></script>';
const PLATFORM = "https://platform.tezgaro.example/v1";
const PORTAL = "https://hesap.tezgaro.example";

describe("web-cloud-link", { skip: missing ?? false }, () => {
  let hub;
  let platform;
  let browser;
  let script;
  const logs = new LogCollector();
  before(async () => {
    hub = await startHubd();
    platform = await startFakePlatform({ origin: ORIGIN, upstream: { url: `${hub.url}/alldata`, headers: { "x-pairing-key": hub.secret } } });
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "frame-entry.ts"), "frame", { svelte: true });
    browser = await launch();
    mkdirSync(SHOTS, { recursive: true });
  });
  after(async () => {
    await browser?.close();
    await platform?.close();
    await hub?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  it("a hand-off enrols the device, its documents reach the cloud database, two 401s end in revoked", async () => {
    const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: { width: 1200, height: 700 } });
    const page = await context.newPage();
    page.on("console", (m) => logs.add("page", m.text()));
    page.on("pageerror", (e) => logs.add("page-error", String(e)));
    const portalVisits = [];
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === "/") return route.fulfill({ contentType: "text/html", body: PAGE });
      if (path === "/frame.js") return route.fulfill({ contentType: "text/javascript", body: readFileSync(script) });
      return route.fulfill({ status: 404, body: "" });
    });
    // The platform's address reaches the stand-in.
    await page.route(`${PLATFORM}/**`, async (route) => {
      const url = route.request().url().replace(PLATFORM, platform.base);
      return route.fulfill({ response: await route.fetch({ url }) });
    });
    // The portal: the owner signs in and links the device; it issues a code bound to the challenge.
    await page.route(`${PORTAL}/**`, (route) => {
      const u = new URL(route.request().url());
      portalVisits.push(u);
      const q = u.searchParams;
      platform.addCode("LINK-CODE-1", { kind: "main", codeChallenge: q.get("code_challenge") });
      const back = `${q.get("redirect_uri")}#/bagla?state=${encodeURIComponent(q.get("state"))}&code=LINK-CODE-1&name=${encodeURIComponent("Salon kasası")}`;
      return route.fulfill({ contentType: "text/html", body: `<!doctype html><meta charset="utf-8"><script>location.replace(${JSON.stringify(back)})</script>` });
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector(".app-root");
    // The sign-in's account button starts the hand-off; the app takes the return itself when the page comes back.
    await page.click("text=Tezgaro hesabınla devam et");
    await page.waitForURL(`${ORIGIN}/#/bagla?**`);
    assert.equal(portalVisits.length, 1);
    assert.equal(portalVisits[0].pathname, "/cihaz-bagla");
    assert.equal(portalVisits[0].searchParams.get("code_challenge_method"), "S256");
    assert.equal(portalVisits[0].searchParams.get("device_platform"), "web");
    assert.equal(portalVisits[0].searchParams.get("redirect_uri"), `${ORIGIN}/`);

    await page.waitForFunction(() => window.__frame?.composition.services.legacy.status().attached === true, null, { timeout: 30_000 });
    const linked = await page.evaluate(async () => {
      const { composition, shellUi } = window.__frame;
      const s = composition.services;
      await s.legacy.registry.master.put({ _id: "product:cloud-link-1", db_name: "products", name: "Ayran" });
      return { device: shellUi.ui.onboardingUi.platformDevice.get()?.name, target: shellUi.shell.session.get()?.baseUrl, href: location.href, state: s.cloudSync.state };
    });
    assert.equal(linked.device, "Salon kasası");
    assert.equal(linked.href, `${ORIGIN}/`);
    assert.equal(linked.state, "active");
    assert.equal(linked.target, `${platform.url}/db/tenant-db`);
    const enrolment = platform.calls.find((c) => c.path === "/v1/devices/enroll");
    assert.equal(typeof enrolment.body.codeVerifier, "string");
    // The document reaches the cloud database under the grant.
    for (let i = 0; i < 200; i++) {
      if ((await hub.request("/alldata/product:cloud-link-1")).status === 200) break;
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.equal((await hub.request("/alldata/product:cloud-link-1")).status, 200);
    await page.screenshot({ path: join(SHOTS, "web-cloud-link-active.png") });

    platform.script("POST /devices/me/couch-token", [{ status: 401, slug: "device-token-invalid" }]);
    platform.script("GET /devices/me", [{ status: 401, slug: "device-revoked" }]);
    const ended = await page.evaluate(async () => {
      const s = window.__frame.composition.services;
      const states = [];
      s.cloudSync.onStateChange((st) => states.push(st));
      await s.cloudSync.checkNow();
      const target = await s.cloudSync.waitForTarget(1_000);
      return { states, target, stored: await s.deviceEnrollment.storedState() };
    });
    assert.deepEqual(ended.states, ["revoked"]);
    assert.equal(ended.target, null);
    assert.equal(ended.stored.kind, "rejected");
    assert.equal(ended.stored.problem, "device-revoked");
    const meCalls = platform.calls.filter((c) => c.path === "/v1/devices/me").length;
    assert.equal(meCalls, 1);
    const secrets = [...platform.devices.keys(), ...platform.grants.keys(), enrolment.body.codeVerifier, hub.secret];
    logs.assertNoSecret(secrets);
    await context.close();
  });
});

if (missing) console.log(`[e2e] web-cloud-link atlandı: ${missing}`);
