// A kitchen display on the LAN: Chromium in the peer namespace (198.18.0.2) opens the app the headless primary
// embeds, at the till's address, with a code the till issued, and stays paired across a reload. Through the cloud:
// the register's "Mutfak Ekranı" card asks the fake platform for a code, a tablet enrols with it as the kitchen web
// app does, the card lists the display and cuts it off (its token stops working), and a code runs out on the page's
// clock; on a satellite the card's button is off.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { startFakePlatform } from "../../tools/fake-platform/fake-platform.mjs";
import { missingPrerequisite } from "./harness.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { LAN_HELP, launchDisplay, openDisplay, screenshot } from "./kitchen-display.mjs";

const PEER = process.env.LANPEER_NS;
const missing = missingPrerequisite() ?? hubdMissing() ?? (PEER ? null : "LANPEER_NS yok (lanpeer.sh altında çalıştırın)");

describe("kitchen display on the LAN", { skip: missing ?? false }, () => {
  let hub;
  let browser;
  let app;
  before(async () => {
    hub = await startHubd({ bind: "0.0.0.0", port: 0, args: ["--tenant", "T1"] });
    app = `http://198.18.0.1:${new URL(hub.url).port}/kitchen/`;
    browser = await launchDisplay(PEER);
  });
  after(async () => {
    await browser?.close();
    await hub?.close();
  });

  it("an unpaired display shows the pairing screen with the LAN help text", async () => {
    const { context, page, seen, violations } = await openDisplay(browser);
    await page.goto(app);
    await page.getByRole("heading", { name: "Mutfak Ekranı" }).waitFor();
    assert.equal(await page.locator(".help").textContent(), LAN_HELP);
    assert.equal(await page.title(), "Tezgaro Mutfak");
    assert.equal(await page.getByRole("button", { name: "Eşleştir" }).isDisabled(), true, "blank code");
    assert.equal(await page.getByLabel("Cihaz adı").inputValue(), "Mutfak ekranı");
    await screenshot(page, "kitchen-pairing-lan");
    assert.deepEqual(await violations(), []);
    assert.deepEqual(seen.problems, []);
    await context.close();
  });

  it("a #kod= link pairs at once, leaves no hash, and a reload keeps the session", async () => {
    const issued = await hub.request("/_tezgaro/kitchen/pairing-codes", { method: "POST" });
    assert.equal(issued.status, 201);
    const { code } = await issued.json();
    const { context, page, seen, violations } = await openDisplay(browser);
    const pairCalls = [];
    page.on("request", (r) => {
      if (r.url().endsWith("/_tezgaro/kitchen/pair")) pairCalls.push(r.postDataJSON());
    });
    await page.goto(`${app}#kod=${code.toLowerCase()}`);
    await page.locator("main.tickets").waitFor();
    assert.equal(page.url(), app, "the hash is gone, path and query kept");
    assert.deepEqual(pairCalls, [{ code: code.replace("-", ""), deviceName: "Mutfak ekranı" }]);
    const session = JSON.parse(await page.evaluate(() => localStorage.getItem("tezgaro.kitchen.session")));
    assert.match(session.token, /^[0-9a-f]{64}$/);
    assert.match(session.deviceId, /^kds-lan-[0-9a-f]{16}$/);
    await page.getByText("Bekleyen sipariş yok").waitFor();
    await screenshot(page, "kitchen-paired-lan");

    const devices = await (await hub.request("/_tezgaro/kitchen/devices")).json();
    assert.deepEqual(
      devices.devices.map((d) => [d.deviceId, d.name]),
      [[session.deviceId, "Mutfak ekranı"]],
    );

    await page.reload();
    await page.locator("main.tickets").waitFor();
    assert.equal(await page.locator("form.pairing-card").count(), 0, "the pairing screen is skipped");
    assert.equal(pairCalls.length, 1, "no second pairing");
    assert.deepEqual(await violations(), []);
    assert.deepEqual(seen.problems, []);
    await context.close();
  });
});

const cloudMissing = missingPrerequisite() ?? hubdMissing();
const PLATFORM = "https://platform.tezgaro.example/v1";

describe("kitchen display paired through the cloud from the register", { skip: cloudMissing ?? false }, () => {
  let setup;
  let hub;
  let platform;
  let reg;
  before(async () => {
    const { registerSetup } = await import("./register-page.mjs");
    setup = await registerSetup("kitchen-pairing");
    hub = await startHubd({ port: 0 });
    platform = await startFakePlatform();
    const token = platform.addDevice({ kind: "main", name: "Kasa" });
    reg = await setup.open(hub);
    // The page's platform calls reach the fake platform; its address stays the one the page's policy names.
    await reg.page.route(`${PLATFORM}/**`, async (route) => {
      const url = route.request().url().replace(PLATFORM, platform.base);
      return route.fulfill({ response: await route.fetch({ url }) });
    });
    await reg.page.evaluate(async ([t, device]) => {
      const { composition } = window.__frame;
      await composition.secure.write("platform_device_token", t);
      await composition.secure.write("platform_device", JSON.stringify({ device }));
    }, [token, { id: "pd-1", locationId: "loc-1", organizationId: "org-1", kind: "main", name: "Kasa" }]);
  });
  after(async () => {
    await setup?.close();
    await hub?.close();
    await platform?.close();
  });

  it("a code from the platform pairs a tablet, which the card lists and disconnects", async () => {
    const { page } = reg;
    await page.waitForFunction(() => window.__frame.shellUi.shell.upstreamReachable.get(), null, { timeout: 30_000 });
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("settings"));
    await page.locator('[data-tile="13"]').click();
    await page.locator("[data-kitchen-cloud]").getByText("Eşleşmiş mutfak ekranı yok.").waitFor();
    await page.locator("[data-cloud-code]").click();
    const code = (await page.locator("[data-cloud-value]").textContent({ timeout: 30_000 })).trim();
    assert.equal(platform.codes.get(code)?.kind, "kds");
    assert.match(await page.locator("[data-cloud-remaining]").textContent(), /^(10:00|09:5\d)$/);
    assert.equal((await page.locator("[data-cloud-code]").textContent()).trim(), "Yeni kod üret");
    await setup.shot(page, "settings-kitchen-cloud-code");

    // The tablet redeems the code as the kitchen web app does.
    const enrolled = await fetch(`${platform.base}/devices/enroll`, {
      method: "POST",
      headers: { "Content-Type": "application/json" },
      body: JSON.stringify({ code, name: "Izgara Ekranı", platform: "kitchen-web", expectedKind: "kds" }),
    });
    assert.equal(enrolled.status, 201);
    const tablet = await enrolled.json();
    const me = () => fetch(`${platform.base}/kitchen/me`, { headers: { Authorization: `Device ${tablet.token}` } }).then((r) => r.status);
    assert.equal(await me(), 200);

    const card = page.locator("[data-kitchen-cloud]");
    await card.getByRole("button", { name: "Yenile" }).click();
    const row = page.locator(`[data-cloud-device="${tablet.device.id}"]`);
    await row.waitFor();
    assert.match(await row.textContent(), /^Izgara Ekranı\d{1,2} \S+ \d{4} \d\d:\d\d/);
    await setup.shot(page, "settings-kitchen-cloud-paired");
    await row.getByRole("button", { name: "Bağlantıyı kes" }).click();
    const dialog = page.getByRole("alertdialog");
    assert.equal(
      (await dialog.locator("p").textContent()).trim(),
      '"Izgara Ekranı" mutfak ekranının bağlantısı kesilsin mi? Tablet hemen oturumunu kaybeder; yeniden eşleştirme kodu gerekir.',
    );
    await setup.shot(page, "settings-kitchen-cloud-revoke");
    await page.locator("[data-cloud-confirm]").click();
    await row.waitFor({ state: "detached" });
    await card.getByText("Eşleşmiş mutfak ekranı yok.").waitFor();
    assert.equal(await me(), 401, "the disconnected tablet's token still works");
    assert.ok(platform.calls.some((c) => c.method === "DELETE" && c.path === `/v1/kitchen/devices/${tablet.device.id}`));
  });

  it("a code runs out on the page's clock without a reload; on a satellite the cloud button is off", async () => {
    const { page } = reg;
    // The page's time from here on is the test's: the card, opened again, ticks on it.
    await page.clock.install();
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("home"));
    await page.evaluate(() => window.__frame.shellUi.shell.setViewState("settings"));
    await page.locator('[data-tile="13"]').click();
    await page.locator("[data-cloud-code]").click();
    await page.locator("[data-cloud-value]").waitFor();
    await page.clock.fastForward(3_000);
    assert.match(await page.locator("[data-cloud-remaining]").textContent(), /^(09:5\d)$/);
    await page.clock.fastForward("10:01");
    await page.locator("[data-cloud-expired]").waitFor();
    assert.equal(await page.locator("[data-cloud-expired]").textContent(), "Kodun süresi doldu. Yeni bir kod üretin.");
    assert.equal((await page.locator("[data-cloud-code]").textContent()).trim(), "Eşleştirme kodu üret");
    await setup.shot(page, "settings-kitchen-cloud-expired");

    await page.evaluate(() => {
      const shell = window.__frame.shellUi.shell;
      shell.session.set({ ...shell.session.get(), role: "secondary" });
    });
    // The card's button follows the role at once; opened again, the card asks nothing of the platform.
    assert.equal(await page.locator("[data-cloud-code]").isDisabled(), true);
    await page.locator('[data-tile="9"]').click();
    await page.locator('[data-tile="13"]').click();
    assert.equal(await page.locator("[data-cloud-code]").isDisabled(), true);
    await page.locator("[data-kitchen-lan]").getByText("Yerel ağ mutfak ekranı yalnız ana kasadan sunulur.").waitFor();
    await page.locator("[data-cloud-error]").getByText("Mutfak ekranı eşleştirmesi yalnız ana kasada yapılır.").waitFor();
    await setup.shot(page, "settings-kitchen-satellite");
    assert.deepEqual(reg.problems, []);
  });
});

if (missing) console.log(`[e2e] kitchen-pairing atlandı: ${missing}`);
