// A kitchen display away from the till: the app built with a scripted platform's origin as its cloud API, served
// from a loopback path outside /kitchen, enrols, lists tickets and reports an uncaught error to the platform.
import assert from "node:assert/strict";
import { once } from "node:events";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:http";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { after, before, describe, it } from "node:test";
import { missingPrerequisite, UI_ROOT } from "./harness.mjs";
import { CLOUD_HELP, launchDisplay, openDisplay, screenshot } from "./kitchen-display.mjs";

const missing = missingPrerequisite();
const TOKEN = "e".repeat(64);
const TYPES = { ".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8", ".css": "text/css; charset=utf-8", ".json": "application/json", ".png": "image/png" };

/** The cloud platform as far as the display uses it, recording every request it gets. */
function scriptedPlatform() {
  const received = [];
  const server = createServer(async (req, res) => {
    let text = "";
    for await (const chunk of req) text += chunk;
    const cors = {
      "Access-Control-Allow-Origin": req.headers.origin ?? "*",
      "Access-Control-Allow-Headers": "Authorization, Content-Type, Accept",
      "Access-Control-Allow-Methods": "GET, POST",
    };
    if (req.method === "OPTIONS") return res.writeHead(204, cors).end();
    const body = text === "" ? undefined : JSON.parse(text);
    received.push({ method: req.method, path: req.url, authorization: req.headers.authorization, body });
    const json = (status, value) => res.writeHead(status, { ...cors, "Content-Type": "application/json" }).end(JSON.stringify(value));
    const device = (kind) => ({ id: "kds-cloud-1", organizationId: "org-1", locationId: "loc-1", name: body?.name, kind, platform: "kitchen-web", status: "active" });
    if (req.url === "/v1/devices/enroll") return json(200, { token: TOKEN, device: device(body?.code === "POS12345" ? "pos" : "kds") });
    if (req.headers.authorization !== `Device ${TOKEN}` && req.url !== "/v1/telemetry/errors") return json(401, { error: "unauthorized" });
    if (req.url === "/v1/kitchen/me") return json(200, { deviceId: "kds-cloud-1", name: "Mutfak ekranı", locationName: "Kadıköy Şube" });
    if (req.url?.startsWith("/v1/kitchen/tickets"))
      return json(200, {
        serverTime: new Date().toISOString(),
        tickets: [
          {
            ticketId: "tk-1", checkId: "c-1", tableName: "Bahçe 3", source: "QR", owner: "Misafir", status: "NEW",
            placedAt: new Date().toISOString(), items: [{ lineId: "l-1", name: "Adana kebap", quantity: 2 }],
          },
        ],
      });
    if (req.url === "/v1/kitchen/printers") return json(200, { printers: ["Mutfak"] });
    if (req.url === "/v1/telemetry/errors") return res.writeHead(204, cors).end();
    return json(404, { error: "not_found" });
  });
  return { server, received };
}

describe("kitchen display in cloud mode", { skip: missing ?? false }, () => {
  let platform;
  let pages;
  let outDir;
  let browser;
  let appUrl;
  before(async () => {
    platform = scriptedPlatform();
    platform.server.listen(0, "127.0.0.1");
    await once(platform.server, "listening");
    const api = `http://127.0.0.1:${platform.server.address().port}`;
    outDir = mkdtempSync(join(tmpdir(), "tezgaro-kitchen-cloud-"));
    process.env.TEZGARO_KITCHEN_CLOUD_API = api;
    process.env.TEZGARO_KITCHEN_OUT_DIR = outDir;
    const { build } = await import("vite");
    await build({ configFile: join(UI_ROOT, "kitchen", "vite.config.ts"), logLevel: "silent" });
    assert.match(readFileSync(join(outDir, "index.html"), "utf8"), new RegExp(`connect-src 'self' ${api};`));
    // The page from another loopback origin, under a path that is not /kitchen.
    pages = createServer((req, res) => {
      const path = new URL(req.url ?? "/", "http://x").pathname.replace(/^\/ekran\//, "/");
      const file = normalize(join(outDir, path === "/" ? "index.html" : path));
      if (!file.startsWith(outDir) || !existsSync(file)) return res.writeHead(404).end();
      res.writeHead(200, { "Content-Type": TYPES[extname(file)] ?? "application/octet-stream" }).end(readFileSync(file));
    });
    pages.listen(0, "127.0.0.1");
    await once(pages, "listening");
    appUrl = `http://127.0.0.1:${pages.address().port}/ekran/`;
    browser = await launchDisplay(null);
  });
  after(async () => {
    await browser?.close();
    platform?.server.close();
    pages?.close();
    if (outDir) rmSync(outDir, { recursive: true, force: true });
  });

  it("enrols as a kitchen display, lists the tickets, and an uncaught error reaches the platform", async () => {
    const { context, page, seen, violations } = await openDisplay(browser);
    await page.goto(appUrl);
    assert.equal(await page.locator(".help").textContent(), CLOUD_HELP);
    await screenshot(page, "kitchen-pairing-cloud");
    await page.getByLabel("Eşleştirme kodu").fill("kds-1234 5");
    await page.getByRole("button", { name: "Eşleştir" }).click();
    await page.locator("article[data-ticket-id]", { hasText: "Bahçe 3" }).waitFor();
    assert.equal(await page.locator(".board-head .store").textContent(), "Kadıköy Şube");
    await screenshot(page, "kitchen-paired-cloud");
    const [enrol, me] = platform.received;
    const tickets = platform.received.find((r) => r.path?.startsWith("/v1/kitchen/tickets"));
    assert.deepEqual(enrol, {
      method: "POST", path: "/v1/devices/enroll", authorization: undefined,
      body: { code: "KDS12345", name: "Mutfak ekranı", platform: "kitchen-web", expectedKind: "kds" },
    });
    assert.equal(me?.path, "/v1/kitchen/me");
    assert.deepEqual([tickets?.path, tickets?.authorization], ["/v1/kitchen/tickets", `Device ${TOKEN}`]);

    await page.evaluate(() => setTimeout(() => {
      throw new Error("mutfak deneme hatası");
    }));
    const report = await waitFor(() => platform.received.find((r) => r.path === "/v1/telemetry/errors"));
    assert.equal(report.authorization, undefined, "no token in the report");
    assert.deepEqual(
      { surface: report.body.surface, kind: report.body.kind, message: report.body.message, url: report.body.url, device: report.body.device, release: report.body.release },
      { surface: "kitchen", kind: "error", message: "Error: mutfak deneme hatası", url: "/ekran/", device: "kds-cloud-1", release: "0.1.0" },
    );
    assert.ok(!JSON.stringify(report.body).includes(TOKEN));
    assert.deepEqual(await violations(), []);
    assert.deepEqual(seen.problems.filter((p) => !p.includes("mutfak deneme hatası")), []);
    await context.close();
  });

  it("an enrolment of a device that is not a kitchen display is an unexpected reply", async () => {
    const { context, page } = await openDisplay(browser);
    await page.goto(appUrl);
    await page.getByLabel("Eşleştirme kodu").fill("POS12345");
    await page.getByRole("button", { name: "Eşleştir" }).click();
    const alert = page.getByRole("alert");
    await alert.waitFor();
    assert.equal(await alert.textContent(), "Sunucudan beklenmeyen bir yanıt alındı.");
    assert.equal(await page.evaluate(() => localStorage.getItem("tezgaro.kitchen.session")), null);
    await screenshot(page, "kitchen-pairing-cloud-error");
    await context.close();
  });
});

/** The first truthy value of `probe`, polled on the event loop (the report is sent without an answer to wait on). */
async function waitFor(probe) {
  for (;;) {
    const value = probe();
    if (value) return value;
    await new Promise((resolve) => setImmediate(resolve));
  }
}

if (missing) console.log(`[e2e] kitchen-cloud atlandı: ${missing}`);
