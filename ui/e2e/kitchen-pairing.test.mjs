// A kitchen display on the LAN: Chromium in the peer namespace (198.18.0.2) opens the app the headless primary
// embeds, at the till's address, with a code the till issued, and stays paired across a reload.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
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

if (missing) console.log(`[e2e] kitchen-pairing atlandı: ${missing}`);
