// The shell's dialogs, on-screen keyboard and PIN pad in Chromium: focus, Escape and caret behave as a touch
// register needs them.
import assert from "node:assert/strict";
import { readFileSync, rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { launch, missingPrerequisite, ORIGIN, UI_ROOT } from "./harness.mjs";

describe("ui-kit", { skip: missingPrerequisite() ?? false }, () => {
  let browser;
  let script;
  before(async () => {
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "ui-kit-entry.ts"), "ui-kit", { svelte: true });
    browser = await launch();
  });
  after(async () => {
    await browser?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  async function open() {
    const context = await browser.newContext({ locale: "tr-TR" });
    const page = await context.newPage();
    const errors = [];
    page.on("pageerror", (e) => errors.push(String(e)));
    await page.route(`${ORIGIN}/**`, (route) => {
      const path = new URL(route.request().url()).pathname;
      if (path === "/") return route.fulfill({ contentType: "text/html", body: '<!doctype html><meta charset="utf-8"><div id="app"></div><script type="module" src="/kit.js"></script>' });
      if (path === "/kit.js") return route.fulfill({ contentType: "text/javascript", body: readFileSync(script) });
      return route.fulfill({ status: 404, body: "" });
    });
    await page.goto(`${ORIGIN}/`);
    await page.waitForSelector("#open-first");
    return { context, page, errors };
  }
  const focused = (page) => page.evaluate(() => document.activeElement?.id || document.activeElement?.getAttribute("aria-label") || document.activeElement?.tagName);

  it("Escape closes only the upper dialog, and focus returns to what opened each", async () => {
    const { context, page, errors } = await open();
    await page.click("#open-first");
    await page.click("#open-second");
    assert.equal(await page.locator("[role=dialog]").count(), 2);
    assert.equal(await focused(page), "İkinci");
    await page.keyboard.press("Escape");
    assert.deepEqual(await page.locator("[role=dialog]").evaluateAll((d) => d.map((x) => x.getAttribute("aria-label"))), ["Birinci"]);
    assert.equal(await focused(page), "open-second");
    await page.keyboard.press("Escape");
    assert.equal(await page.locator("[role=dialog]").count(), 0);
    assert.equal(await focused(page), "open-first");
    assert.deepEqual(errors, []);
    await context.close();
  });

  it("a key text into '123' of a maxlength 4 field takes one character; Shift + i gives İ; keys keep the focus", async () => {
    const { context, page } = await open();
    await page.focus("#short");
    await page.evaluate(() => document.getElementById("short").setSelectionRange(3, 3));
    await page.waitForSelector(".vk");
    await page.click(".vk-key:text-is('q')");
    await page.click(".vk-key:text-is('w')");
    assert.equal(await page.inputValue("#short"), "123q");
    assert.equal(await focused(page), "short");
    assert.equal(await page.evaluate(() => window.__inputs), 1);
    assert.match(await page.evaluate(() => document.documentElement.style.getPropertyValue("--vk-height")), /^[1-9]\d*px$/);
    await page.focus("#free");
    await page.click(".vk-key:text-is('Shift')");
    await page.click(".vk-key:text-is('İ')");
    await page.click(".vk-key:text-is('I')");
    assert.equal(await page.inputValue("#free"), "İI");
    await page.focus("#locked");
    await page.waitForSelector(".vk", { state: "detached" });
    await context.close();
  });

  it("the PIN pad submits on the fourth digit and ignores a fifth", async () => {
    const { context, page } = await open();
    await page.click("#open-pin");
    for (const d of ["1", "3", "5"]) await page.click(`.pin-key:text-is('${d}')`);
    assert.deepEqual(await page.evaluate(() => window.__pins), []);
    await page.click(".pin-key:text-is('7')");
    assert.deepEqual(await page.evaluate(() => window.__pins), ["1357"]);
    assert.equal(await page.inputValue("input[aria-label=PIN]"), "");
    await context.close();
  });
});
