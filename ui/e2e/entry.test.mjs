// The application's own page, built by Vite with the project's config, in Chromium under the shell's production
// content-security policy: it loads, its entry reaches the start-up with the real window, and nothing fails.
import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { extname, join, normalize } from "node:path";
import { after, before, describe, it } from "node:test";
import { launch, missingPrerequisite, ORIGIN, shellContentSecurityPolicy, UI_ROOT } from "./harness.mjs";

const missing = missingPrerequisite();
const TYPES = { ".html": "text/html", ".js": "text/javascript", ".css": "text/css" };

describe("entry", { skip: missing ?? false }, () => {
  let browser;
  let outDir;
  before(async () => {
    const { build } = await import("vite");
    outDir = mkdtempSync(join(tmpdir(), "tezgaro-entry-"));
    await build({ root: UI_ROOT, configFile: join(UI_ROOT, "vite.config.ts"), logLevel: "silent", build: { outDir, emptyOutDir: true } });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    if (outDir) rmSync(outDir, { recursive: true, force: true });
  });

  /** A fresh page on the built files; its failures, warnings and requests collected, `warned` at the first of either. */
  async function openEntry(initScript) {
    const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul" });
    const page = await context.newPage();
    const seen = { problems: [], warnings: [], requested: [] };
    let onWarning;
    seen.warned = new Promise((resolve) => (onWarning = resolve));
    page.on("pageerror", (e) => {
      seen.problems.push(`pageerror ${e}`);
      onWarning();
    });
    page.on("console", (m) => {
      if (m.type() === "error") seen.problems.push(`error ${m.text()}`);
      if (m.type() === "warning") {
        seen.warnings.push(m.text());
        onWarning();
      }
    });
    await page.addInitScript(() => {
      window.__cspViolations = [];
      document.addEventListener("securitypolicyviolation", (e) => window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`));
    });
    // The service worker has its own test on a server it can fetch its script from; a routed page cannot.
    await page.addInitScript(() => Object.defineProperty(Navigator.prototype, "serviceWorker", { get: () => undefined }));
    if (initScript) await page.addInitScript(initScript);
    await page.route("**/*", (route) => {
      const url = new URL(route.request().url());
      seen.requested.push(url.href);
      if (url.origin !== ORIGIN) return route.abort();
      const file = normalize(join(outDir, url.pathname === "/" ? "index.html" : url.pathname));
      if (!file.startsWith(outDir) || !existsSync(file)) return route.fulfill({ status: 404, body: "" });
      return route.fulfill({
        contentType: TYPES[extname(file)] ?? "application/octet-stream",
        headers: { "Content-Security-Policy": shellContentSecurityPolicy() },
        body: readFileSync(file),
      });
    });
    await page.goto(`${ORIGIN}/`);
    return { context, page, seen };
  }

  it("the built page starts the application with the real window and logs no failure", async () => {
    const { context, page, seen } = await openEntry();
    // The start-up's first lasting effect: the device id it makes and keeps.
    await page.waitForFunction(() => /^device-[0-9a-f-]{36}$/.test(localStorage.getItem("tezgaro-foundation-device-id") ?? ""));
    const { app, violations, scripts } = await page.evaluate(() => ({
      app: document.getElementById("app")?.outerHTML,
      violations: window.__cspViolations,
      scripts: [...document.scripts].map((s) => new URL(s.src).pathname),
    }));
    assert.match(app, /^<div id="app"><div class="app-root[^"]*" data-view="auth">/, "the root component is mounted on #app");
    assert.equal(scripts.length, 1);
    assert.match(scripts[0], /^\/assets\/.+\.js$/);
    assert.deepEqual(violations, []);
    assert.deepEqual(seen.problems, []);
    assert.deepEqual(seen.warnings, []);
    assert.deepEqual(seen.requested.filter((u) => !u.startsWith(`${ORIGIN}/`)), []);
    await context.close();
  });

  it("a page whose local storage throws still starts, and says so on the console", async () => {
    const { context, seen } = await openEntry(() => {
      Object.defineProperty(window, "localStorage", {
        get() {
          throw new DOMException("The operation is insecure.", "SecurityError");
        },
      });
    });
    await seen.warned;
    assert.deepEqual(seen.problems, []);
    assert.equal(seen.warnings.length, 1, seen.warnings.join("\n"));
    assert.match(seen.warnings[0], /^\[pos\] \[storage\] yerel depolama kullanılamıyor; değerler bu oturumluk bellekte/);
    await context.close();
  });
});
