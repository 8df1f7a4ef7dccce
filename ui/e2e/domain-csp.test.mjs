// The document schemas under the shell's production content-security policy, in Chromium: all 39 fixtures
// validate and the policy reports nothing but the page's own two eval probes.
import assert from "node:assert/strict";
import { readFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { bundle } from "../scripts/bundle.mjs";
import { launch, missingPrerequisite, ORIGIN, shellContentSecurityPolicy } from "./harness.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const missing = missingPrerequisite();

describe("domain-csp", { skip: missing ?? false }, () => {
  let browser;
  let script;
  before(async () => {
    script = await bundle(join(here, "fixtures", "domain-csp-entry.ts"), "domain-csp");
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  it("schemas validating every collection under the production policy need no eval", async () => {
    const context = await browser.newContext();
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.addInitScript(() => {
      window.__cspViolations = [];
      document.addEventListener("securitypolicyviolation", (e) =>
        window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
      );
    });
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === "/") {
        return route.fulfill({
          contentType: "text/html",
          headers: { "Content-Security-Policy": shellContentSecurityPolicy() },
          body: readFileSync(join(here, "fixtures", "index.html")),
        });
      }
      if (path === "/spine.js") return route.fulfill({ contentType: "text/javascript", body: readFileSync(script) });
      return route.fulfill({ status: 404, body: "" });
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForFunction(() => document.getElementById("app")?.textContent === "hazır");
    // Reports arrive in the order of the attempts: once the last probe's is in, any made by a schema is too.
    await page.waitForFunction(() => window.__cspViolations.length >= 2);
    const { result, violations } = await page.evaluate(() => ({
      result: window.__domainCsp,
      violations: window.__cspViolations,
    }));
    assert.deepEqual(errors, []);
    assert.deepEqual(result.evalBlocked, [true, true], "the policy was not in force");
    assert.deepEqual(result.failed, []);
    assert.equal(result.passed.length, 39);
    assert.deepEqual(result.unlistedAccepted, []);
    assert.deepEqual(violations, ["script-src eval", "script-src eval"]);
    await context.close();
  });
});
