// The tour: the register's screens looked at as a person looks at them, at a till's 1366×768, a tablet's 1024×768
// and the window's first 800×600, on a restaurant of 200 tables, 500 products, 20 open checks and a day of history.
// Every screen and the dialogs staff open most are reached by clicking what staff read on them; on each: axe's
// contrast, label, name, target-size and image rules; the screen's primary action and inputs on screen without
// scrolling the frame and nothing wider than the window; every control a finger's 44×44 (the pads' keys 60×60);
// no shift under the finger during its main interaction; a notice raised over it, which moves nothing and lies
// over no control; no console error, no placeholder word and no raw id in the visible text; a screenshot under
// $TEZGARO_SHOTS. The main screens are walked again in the real window at 1366×768 under Xvfb. Its own self-test
// plants a light text on a card, a small control, a notice over the lowest tiles, a 30 px shift on the payment
// pad and a footer pushed below the window, and each must fail the looks.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { themeSheet } from "../scripts/themes.mjs";
import { attachRegister, launch, missingPrerequisite, openFramePage, ORIGIN, REPO_ROOT, UI_ROOT } from "./harness.mjs";
import { openOnboarding } from "./onboarding-page.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { seededHistory } from "./site/seed.mjs";
import { BIN, HUB_PORT, TENANT } from "./site/peers.mjs";
import { Driver, hands, ipc, plantStoredPrimary, until } from "./site/window-driver.mjs";
import { MENU, STAFF, storeDocs, tableName } from "./site/store.mjs";
import { SHOTS } from "./register-page.mjs";

const missing = missingPrerequisite() ?? hubdMissing();
const WINDOW = join(BIN, "tezgaro-pos");
const windowMissing =
  missing ??
  (existsSync(WINDOW) ? null : `${WINDOW} yok (önce derleyin)`) ??
  (spawnSync("sh", ["-c", "command -v WebKitWebDriver"]).status === 0 ? null : "WebKitWebDriver yok") ??
  (process.env.DISPLAY ? null : "X ekranı yok (e2e'nin çalıştırıcısı Xvfb altında başlatır)");
const require = createRequire(import.meta.url);
const AXE = readFileSync(require.resolve("axe-core/axe.min.js"), "utf8");
const SIZES = [
  { width: 1366, height: 768 },
  { width: 1024, height: 768 },
  { width: 800, height: 600 },
];
const OPEN_CHECKS = 20;
/** The last table the dashboard's first rows show. */
const TABLES_SHOWN = 20;
/** The 50-product category order entry is looked at with. */
const BIG_CATEGORY = MENU.find((c) => c.products.length >= 50);

/**
 * Violations the system's own texts force, by rule and element, each with its reason. Empty: none is needed.
 * @type {{ rule: string, target: RegExp, reason: string }[]}
 */
const ALLOWED = [];
/** A notice as long as the register's longest: an error naming a printer and what to do. */
const NOTICE = "Yazıcıya ulaşılamadı: Mutfak (192.168.0.150:9100). Kağıdı, kabloyu ve yazıcının açık olduğunu kontrol edin.";
/** The login's longest reason for a shut pad, as the register words it. */
const CLOUD_UNREACHABLE =
  'Buluta bağlanılamadı. İnterneti kontrol edip "Yeniden Dene"ye basın. Yeni bir işletme kuruyorsanız "Çevrimdışı Devam Et" ile kuruluma geçebilirsiniz.';
const PLACEHOLDER = /\b(idle|loading|undefined|null|NaN|TODO)\b/;
const RAW_ID = /\bdevice-[\w-]+|\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/i;

/**
 * Controls under a finger's 44×44 that the screen's own layout forces, by selector, each with its reason. A
 * checkbox or radio is measured with its label, which takes the same press.
 * @type {{ selector: string, reason: string }[]}
 */
const SMALL_TARGETS = [];
/** What a finger presses: every one is measured, and none may lie under a notice. */
const CONTROLS = "button, [role=button], [role=tab], a[href], input:not([type=hidden]), select, textarea";

/**
 * In the page (self-contained: the window's driver runs its source): the screen's layout faults, one line each.
 * `wanted`: the primary actions by text; `small`: the allowed small targets; `controls`: the selector of controls.
 */
function layoutFaults({ wanted, small, controls }) {
  const out = [];
  const root = document.scrollingElement;
  if (root.scrollHeight > innerHeight + 1) out.push(`the frame scrolls: ${root.scrollHeight} px high in a ${innerHeight} px window`);
  if (root.scrollWidth > innerWidth + 1) out.push(`the frame is ${root.scrollWidth} px wide in a ${innerWidth} px window`);
  const shown = (el) => {
    const s = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    return s.visibility !== "hidden" && s.display !== "none" && r.width > 0 && r.height > 0;
  };
  // Inside a pane that scrolls of its own, an element is reached by scrolling that pane.
  const inScrollingPane = (el) => {
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      const s = getComputedStyle(p);
      if (/(auto|scroll)/.test(s.overflowY) && p.scrollHeight > p.clientHeight) return true;
    }
    return false;
  };
  const outside = (el) => {
    const r = el.getBoundingClientRect();
    return r.top < -0.5 || r.left < -0.5 || r.bottom > innerHeight + 0.5 || r.right > innerWidth + 0.5;
  };
  const name = (el) => (el.getAttribute("aria-label") || el.getAttribute("placeholder") || el.textContent.trim() || el.outerHTML).trim().slice(0, 40);
  const kind = (el) => `${el.tagName.toLowerCase()}${[...el.classList].filter((c) => !c.startsWith("svelte-")).map((c) => `.${c}`).join("")}`;
  for (const text of wanted) {
    const el = [...document.querySelectorAll("button, [role=button], a")].find((b) => b.textContent.trim() === text && shown(b));
    if (!el) out.push(`"${text}" is not on the screen`);
    else if (outside(el)) out.push(`"${text}" is outside the window at ${JSON.stringify(el.getBoundingClientRect())}`);
    // Drawn as not to be pressed (its press goes through to what is under it): nothing lies over it.
    else if (getComputedStyle(el).pointerEvents !== "none") {
      // Something laid over it (a notice, a sheet) takes the finger's press instead.
      const r = el.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      if (top && !el.contains(top)) out.push(`"${text}" is covered by ${top.tagName.toLowerCase()}.${[...top.classList].join(".")}: ${top.textContent.trim().slice(0, 40)}`);
    }
  }
  for (const el of document.querySelectorAll("main input:not([type=hidden]), main select, main textarea, .modal-dialog-tz input, .modal-dialog-tz select, .modal-dialog-tz textarea")) {
    if (!shown(el) || inScrollingPane(el)) continue;
    if (outside(el)) out.push(`the field "${name(el)}" is outside the window`);
  }
  // Every control a finger's 44×44 at least (a checkbox with its label); one line per kind of control.
  const targets = [...document.querySelectorAll(controls)].filter(shown);
  const box = (el) => {
    const rects = [el, ...(/^(checkbox|radio)$/.test(el.type) ? [...(el.labels ?? [])] : [])].map((e) => e.getBoundingClientRect()).filter((r) => r.width > 0);
    const left = Math.min(...rects.map((r) => r.left));
    const top = Math.min(...rects.map((r) => r.top));
    return { width: Math.max(...rects.map((r) => r.right)) - left, height: Math.max(...rects.map((r) => r.bottom)) - top };
  };
  const under = new Map();
  for (const el of targets) {
    // A link inside a sentence is read with it, not pressed like a button.
    if (el.tagName === "A" && getComputedStyle(el).display === "inline") continue;
    if (small.some((s) => el.matches(s.selector))) continue;
    const b = box(el);
    if (b.width >= 43.5 && b.height >= 43.5) continue;
    const k = kind(el);
    const seen = under.get(k);
    if (seen) seen.count++;
    else under.set(k, { count: 1, first: `"${name(el)}" ${Math.round(b.width)}×${Math.round(b.height)} px` });
  }
  for (const [k, { count, first }] of under) out.push(`${k} under a finger's 44×44 ×${count}, first ${first}`);
  // A pad's keys are pressed fast and blind: 60×60 at least.
  for (const key of document.querySelectorAll(".pay-keypad button, .view-login .digit")) {
    const b = key.getBoundingClientRect();
    if (shown(key) && (b.width < 60 || b.height < 60)) out.push(`pad key "${key.textContent.trim()}" is ${Math.round(b.width)}×${Math.round(b.height)} px, under 60×60`);
  }
  // A notice lies over no control a finger may press (a backdrop over the whole window is not one).
  const notices = [...document.querySelectorAll(".notices > *")].filter(shown).map((n) => n.getBoundingClientRect());
  const meets = (a, b) => a.left < b.right - 0.5 && b.left < a.right - 0.5 && a.top < b.bottom - 0.5 && b.top < a.bottom - 0.5;
  // The part of an element its scrolling panes let be seen.
  const seenPart = (el) => {
    let { left, top, right, bottom } = el.getBoundingClientRect();
    for (let p = el.parentElement; p && p !== document.body; p = p.parentElement) {
      if (getComputedStyle(p).overflow === "visible") continue;
      const c = p.getBoundingClientRect();
      [left, top, right, bottom] = [Math.max(left, c.left), Math.max(top, c.top), Math.min(right, c.right), Math.min(bottom, c.bottom)];
    }
    return { left, top, right, bottom, width: right - left, height: bottom - top };
  };
  const covered = new Map();
  for (const el of targets) {
    if (el.closest(".notices")) continue;
    const r = seenPart(el);
    if (r.width <= 0 || r.height <= 0) continue;
    if (r.width >= innerWidth - 1 && r.height >= innerHeight - 1) continue;
    if (!notices.some((n) => meets(n, r))) continue;
    const k = kind(el);
    if (!covered.has(k)) covered.set(k, `"${name(el)}" at ${Math.round(r.left)},${Math.round(r.top)}`);
  }
  for (const [k, first] of covered) out.push(`a notice lies over ${k}, first ${first}`);
  const text = document.body.innerText;
  const placeholder = /\b(idle|loading|undefined|null|NaN|TODO)\b/.exec(text);
  if (placeholder) out.push(`placeholder word "${placeholder[0]}" on screen: …${text.slice(Math.max(0, placeholder.index - 40), placeholder.index + 40)}…`);
  const raw = /\bdevice-[\w-]+|\b[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\b/i.exec(text);
  if (raw) out.push(`raw id "${raw[0]}" on screen`);
  return out;
}

/** What is wrong with the screen as it stands, one line per fault (empty: nothing). */
async function faults(page, { primaries = [] } = {}) {
  await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
  // A notice fading away is not there to be read: looked at once it has gone.
  await page.waitForFunction(() => document.querySelector(".fading") === null);
  if (!(await page.evaluate(() => "axe" in window))) await page.evaluate(AXE);
  const found = [];
  const axe = await page.evaluate(async () => {
    const r = await window.axe.run(document, { runOnly: { type: "rule", values: ["color-contrast", "label", "button-name", "target-size", "image-alt"] }, resultTypes: ["violations"] });
    return r.violations.map((v) => ({ rule: v.id, nodes: v.nodes.map((n) => ({ target: n.target.join(" "), html: n.html.slice(0, 120), why: n.failureSummary?.split("\n").slice(1, 2).join("").trim() })) }));
  });
  // One line per rule and kind of element (a grid of 200 cards fails 200 times for one cause), with a count.
  const kinds = new Map();
  for (const v of axe) {
    for (const n of v.nodes) {
      if (ALLOWED.some((a) => a.rule === v.rule && a.target.test(n.target))) continue;
      const tag = /^<([a-z0-9-]+)(?:[^>]*\sclass="([^"]*)")?/.exec(n.html);
      const kind = `axe ${v.rule}: ${tag?.[1] ?? "?"}${(tag?.[2] ?? "").split(/\s+/).filter((c) => c && !c.startsWith("svelte-")).map((c) => `.${c}`).join("")}`;
      const seen = kinds.get(kind);
      if (seen) seen.count++;
      else kinds.set(kind, { count: 1, first: `${n.target} ${n.html} — ${n.why}` });
    }
  }
  for (const [kind, { count, first }] of kinds) found.push(`${kind} ×${count}, first ${first}`);
  found.push(...(await page.evaluate(layoutFaults, { wanted: primaries, small: SMALL_TARGETS, controls: CONTROLS })));
  return found;
}
// The patterns above are repeated inside the page; these keep them named for the reader and the checks below.
assert.ok(PLACEHOLDER.test("idle") && RAW_ID.test("device-ab12"));

/**
 * Runs `act` with the page's layout shifts recorded and gives those that moved anything under `finger` (a
 * selector: the pad or buttons pressed), as lines.
 */
async function shiftsUnder(page, finger, act) {
  await page.evaluate(() => {
    window.__shifts = [];
    window.__shiftObserver?.disconnect();
    window.__shiftObserver = new PerformanceObserver((list) => {
      for (const e of list.getEntries()) window.__shifts.push({ value: e.value, sources: (e.sources ?? []).map((s) => ({ prev: s.previousRect.toJSON(), now: s.currentRect.toJSON() })) });
    });
    window.__shiftObserver.observe({ type: "layout-shift" });
  });
  await act();
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 100)))));
  return page.evaluate((sel) => {
    window.__shiftObserver.takeRecords().forEach((e) => window.__shifts.push({ value: e.value, sources: (e.sources ?? []).map((s) => ({ prev: s.previousRect.toJSON(), now: s.currentRect.toJSON() })) }));
    window.__shiftObserver.disconnect();
    const areas = [...document.querySelectorAll(sel)].map((el) => el.getBoundingClientRect());
    const meets = (a, b) => a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom && b.width > 0 && b.height > 0;
    let sum = 0;
    const lines = [];
    for (const s of window.__shifts) {
      if (s.sources.some((src) => areas.some((a) => meets(a, src.prev) || meets(a, src.now)))) {
        sum += s.value;
        lines.push(`layout shift ${s.value.toFixed(4)} under ${sel}: ${JSON.stringify(s.sources[0])}`);
      }
    }
    return sum > 0 ? lines : [];
  }, finger);
}

/** Waits until the element stands still (a sheet's opening has ended), as a person waits before pressing. */
async function settled(page, selector) {
  // The last place seen by an earlier wait, of another element, must not count as this one's first.
  await page.evaluate(() => void (window.__settledTop = undefined));
  await page.waitForFunction((sel) => {
    const top = document.querySelector(sel)?.getBoundingClientRect().top;
    const last = window.__settledTop;
    window.__settledTop = top;
    return top !== undefined && top === last;
  }, selector, { polling: 100 });
}

describe("tour", { skip: missing ?? false }, () => {
  let hub;
  let browser;
  let script;
  let page;
  let size = SIZES[0];
  const cleanups = [];
  const errors = [];
  const looked = [];

  /** Every fault the walk at this size found, by screen: the walk goes on to the next screen and fails at its end. */
  let seen = [];
  const note = (name, lines) => seen.push(...lines.map((l) => `${name}: ${l}`));
  /** The screen looked at and photographed, with the console errors since the last look. */
  async function look(name, opts = {}) {
    const found = await faults(page, opts);
    found.push(...errors.splice(0).map((e) => `console error: ${e}`));
    const file = join(SHOTS, `tour-${size.width}x${size.height}-${name}.png`);
    await page.screenshot({ path: file });
    looked.push(file);
    note(name, found);
    note(`${name} with a notice`, await withNotice());
  }
  /**
   * A notice raised over the screen as it stands: it comes without moving anything under a finger and lies over
   * no control; then it is closed.
   */
  async function withNotice() {
    const found = await shiftsUnder(page, CONTROLS, async () => {
      await page.evaluate((text) => window.__frame.shellUi.shell.notifyError(text), NOTICE);
      await page.locator(".notices [role=alert]", { hasText: NOTICE }).waitFor();
    });
    found.push(...(await page.evaluate(layoutFaults, { wanted: [], small: SMALL_TARGETS, controls: CONTROLS })).filter((f) => f.startsWith("a notice")));
    await page.evaluate(() => window.__frame.shellUi.shell.notifyError(""));
    await page.locator(".notices [role=alert]").waitFor({ state: "detached" });
    return found;
  }
  /** A dialog opened by `open` (a click), looked at as a screen, and closed by its "Kapat" or `close`. */
  async function dialog(name, open, { close = "Kapat", primaries = [] } = {}) {
    await open();
    const box = page.locator(".modal-dialog-tz").last();
    await box.waitFor();
    await settled(page, ".modal-dialog-tz");
    await look(`dialog-${name}`, { primaries });
    await box.getByRole("button", { name: close, exact: true }).first().click();
    await box.waitFor({ state: "detached" });
  }
  /** A link of the navigation bar; on a narrow window it is folded into the bar's menu, opened first. */
  async function nav(label) {
    const menu = page.locator("nav").getByRole("button", { name: "Menüyü Aç/Kapat" });
    if (await menu.isVisible()) await menu.click();
    await page.locator("nav").getByRole("button", { name: label, exact: true }).click();
  }
  const button = (label) => page.getByRole("button", { name: label, exact: true });

  before(async () => {
    const history = seededHistory(1);
    hub = await startHubd({ port: 0, store: history?.file ?? null, args: ["--tenant", TENANT] });
    const docs = storeDocs([{ name: "Adisyon", port: 9 }, { name: "Mutfak", port: 9 }, { name: "Bar", port: 9 }]).filter((d) => d._id !== "settings-PrintAutomation");
    const day = { _id: "business-day-event:tourdayopen1", type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "tourdayopen1",
      eventType: "business_day_opened", terminalId: "T1", actorId: STAFF.manager.id, occurredAt: new Date().toISOString(), payload: { label: "bugün" } };
    const saved = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs: [...docs, day] }) });
    assert.equal(saved.status, 201, await saved.text());
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "register-entry.ts"), "tour", { svelte: true, split: true });
    browser = await launch();
    console.log(`[tour] screenshots in ${SHOTS}`);
    // The window's theme sheets and the bundle's own (its icon font inside), as the window's page links them.
    const own = readdirSync(dirname(script)).filter((f) => f.endsWith(".css"));
    const theme = { "/themes/dark.css": themeSheet("bootswatch/dist/superhero/bootstrap.min.css"), "/themes/mock-style.css": readFileSync(join(UI_ROOT, "public", "themes", "mock-style.css"), "utf8") };
    for (const f of own) theme[`/${f}`] = readFileSync(join(dirname(script), f), "utf8");
    const head = Object.keys(theme).map((href) => `<link rel="stylesheet" href="${href}">`).join("");
    const files = Object.fromEntries(Object.entries(theme).map(([p, body]) => [p, { contentType: "text/css", body }]));
    const reg = await openFramePage(browser, { script, cleanups, viewport: SIZES[0], head, files });
    page = reg.page;
    // A replication's look for its checkpoint answers 404 until the first one is written: the browser logs that
    // answer as a failed load, which is the protocol working, not the page failing.
    const checkpoint = (url) => /\/_local\//.test(url ?? "");
    page.on("console", (m) => m.type() === "error" && !checkpoint(m.location().url) && errors.push(`${m.text()} (${m.location().url})`));
    page.on("pageerror", (e) => errors.push(String(e)));
    await attachRegister(page, hub, { tenant: TENANT });
    await page.waitForFunction(() => window.__frame.composition.services.legacy.readModelLayer?.businessDayState().get().status === "open", null, { timeout: 60_000 });
    // The evening's open checks, written as order entry writes them.
    const opened = await page.evaluate(async ([n, tables, lines]) => {
      const s = window.__frame.composition.services;
      for (let i = 0; i < n; i++) {
        const r = await s.orderEntry.confirmOrder(tables[i], null, lines.slice(0, 1 + (i % lines.length)), "Ali", `tourorder${String(i).padStart(3, "0")}`);
        if (!r.ok) return r;
      }
      return { ok: true };
    }, [OPEN_CHECKS, Array.from({ length: OPEN_CHECKS }, (_, i) => ({ _id: `tbl-${String(i + 1).padStart(3, "0")}`, name: tableName(i + 1) })),
      MENU[0].products.slice(0, 4).map(([id, name, priceKurus]) => ({ id, name, priceKurus, tax_value: 10 }))]);
    assert.deepEqual(opened, { ok: true });
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c().catch(() => undefined);
    await browser?.close();
    await hub?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
    if (looked.length) console.log(`[tour] looked at ${looked.length} screens`);
  });

  /** Signs whoever is in out (from the bar) and the manager in on the pad, the pad watched for shifts. */
  async function signIn() {
    if (await button("Çıkış").isVisible()) await button("Çıkış").click();
    await page.waitForSelector(".view-login[data-phase=ready]", { timeout: 60_000 });
    // The pad shut while the cloud cannot be reached, as a primary's login waits on it: its longest reason and
    // both of its actions. The login then enters again and opens, its staff being there.
    await page.evaluate((text) => {
      const login = window.__frame.shellUi.ui.staffLoginUi;
      login.syncBlock.set("remote-failed");
      login.message.set(text);
      login.phase.set("waiting");
    }, CLOUD_UNREACHABLE);
    await page.locator(".view-login [role=alert]", { hasText: CLOUD_UNREACHABLE }).waitFor();
    await look("login-waiting", { primaries: ["Yeniden Dene", "Çevrimdışı Devam Et"] });
    await page.evaluate(() => window.__frame.shellUi.ui.staffLoginUi.enter());
    await page.waitForSelector(".view-login[data-phase=ready]");
    const shifts = await shiftsUnder(page, ".view-login button", async () => {
      for (const d of STAFF.manager.pin.slice(0, 3)) await page.locator(".view-login").getByRole("button", { name: d, exact: true }).click();
    });
    await look("login");
    note("login pad", shifts);
    await page.locator(".view-login").getByRole("button", { name: STAFF.manager.pin.at(-1), exact: true }).click();
    await page.waitForSelector(".app-root[data-view=dashboard]");
    // The welcome is closed as staff close it, so that the strip under it is looked at too.
    const welcome = page.locator(".notices [role=status]", { hasText: "Hoşgeldiniz" });
    if (await welcome.isVisible()) {
      await welcome.getByRole("button", { name: "Kapat", exact: true }).click();
      await welcome.waitFor({ state: "detached" });
    }
  }

  async function walk() {
    await signIn();
    await nav("Satış");
    await page.getByText(tableName(OPEN_CHECKS), { exact: true }).first().waitFor();
    await look("dashboard");
    await dialog("quick-check", () => button("Hızlı Hesap").click(), { close: "Vazgeç" });
    // The open checks, as cards.
    await page.locator(".dash-tabs").getByRole("button", { name: /^Hesaplar/ }).click();
    await page.locator(".check-card").nth(OPEN_CHECKS - 1).waitFor();
    await look("dashboard-checks");
    await page.locator(".dash-tabs").getByRole("button", { name: "Masalar", exact: true }).click();
    // Order entry, from an open check's card; its 50-product category chosen by name.
    await page.getByText(tableName(1), { exact: true }).first().click();
    await page.waitForSelector(".order-entry");
    await page.locator(".oe-category", { hasText: BIG_CATEGORY.name }).click();
    await page.locator(".oe-product").nth(BIG_CATEGORY.products.length - 1).waitFor();
    const added = await shiftsUnder(page, ".oe-product, .oe-actions button, .oe-cart-foot button", () => page.locator(".oe-product").first().click());
    // Below 992 px the cart is a sheet over the screen's foot, opened from its peek.
    const narrow = size.width < 992;
    await look("order-entry", { primaries: narrow ? ["Gönder"] : ["Gönder", "Ödeme Al"] });
    note("order entry's grid", added);
    if (narrow) {
      await page.locator(".sheet-peek").click();
      await page.getByText("Hesap Toplamı").first().waitFor();
      // Looked at once it has risen: on a loaded machine its 0.2 s rise was seen still moving under the notice.
      await settled(page, ".sheet");
      await look("order-entry-cart", { primaries: ["Ödeme Al"] });
    }
    const total = await page.getByText("Hesap Toplamı").first().evaluate((el) => el.getBoundingClientRect().bottom <= innerHeight);
    if (!total) note("order entry", ["Hesap Toplamı is below the window"]);
    // The unsent line is taken back before leaving (the sheet let down first, off the screen's own buttons).
    await page.locator(".oe-row-new").first().click();
    if (narrow) await page.locator(".sheet-peek").click();
    await button("İptal Et").click();
    // A sent line is cancelled only with its reason, asked in a dialog (let be).
    if (!narrow) {
      await page.locator(".oe-row-sent").first().click();
      await dialog("cancel-reason", () => button("İptal Et").click());
    }
    // Payment: an amount typed on its pad.
    if (narrow) await page.locator(".sheet-peek").click();
    await button("Ödeme Al").click();
    // Narrow, the payment's panels are a sheet too, opened from its peek's own "Ödeme Al".
    if (narrow) await page.locator(".sheet-peek").getByRole("button", { name: "Ödeme Al", exact: true }).click();
    await page.waitForSelector(".pay-keypad");
    await settled(page, ".pay-keypad");
    const typed = await shiftsUnder(page, ".pay-keypad button", async () => {
      for (const k of ["1", "0", "0"]) await page.locator(".pay-keypad").getByRole("button", { name: k, exact: true }).click();
    });
    // Narrow, the sheet is let down to reach the methods beside it.
    if (narrow) {
      await look("payment-sheet");
      await page.locator(".sheet-peek").click();
      await settled(page, ".sheet-peek");
    }
    await look("payment", { primaries: ["Nakit", "Kart"] });
    note("payment pad", typed);
    if (!narrow) await dialog("discount", () => button("İndirim Yap").click());
    await button("Geri").click();
    await page.waitForSelector(".app-root[data-view=dashboard]");
    // The other screens of the bar.
    for (const [label, name, selector, primaries = []] of [["Menü", "home", ".view-home"], ["Kasa", "cashbox", ".app-root[data-view=cashbox]"], ["Gün Sonu", "end-of-day", ".view-end-day", ["Gün Sonu Yap"]], ["Raporlar", "reports", ".view-reports"]]) {
      await nav(label);
      await page.waitForSelector(selector);
      await look(name, { primaries });
    }
    // Closing the day asks first: looked at, and let be.
    await nav("Gün Sonu");
    await dialog("close-day", () => button("Gün Sonu Yap").click(), { close: "Vazgeç" });
    // The settings menu.
    await nav("Ayarlar");
    await page.waitForSelector(".view-settings");
    await look("settings");
    // Each settings page, from its tile.
    for (const tile of await page.locator(".view-settings .tile span").allTextContents()) {
      await page.locator(".view-settings .tile", { hasText: tile }).first().click();
      await page.waitForSelector(`.view-settings[data-section]:not([data-section=""])`);
      await look(`settings-${tile}`);
      // The dialogs a manager fills most: a product and an area.
      if (tile === "Ürünler") {
        await page.locator(".view-settings button:visible", { hasText: /^\s*Ürünler\s*$/ }).click();
        await dialog("product", () => button("Ürün Ekle").click());
      }
      if (tile === "Masalar") await dialog("area", () => button("Bölge Ekle").click());
    }
  }

  for (const s of SIZES) {
    it(`every screen at ${s.width}×${s.height}`, async () => {
      size = s;
      seen = [];
      await page.setViewportSize(s);
      await walk();
      assert.deepEqual(seen, [], `faults at ${s.width}×${s.height} (screenshots in ${SHOTS})`);
    });
  }

  it("the sign-in card at 800×600: an enrolment's refusal stands inside the window", async () => {
    const { startFakePlatform } = await import(join(REPO_ROOT, "tools", "fake-platform", "fake-platform.mjs"));
    const platform = await startFakePlatform({ origin: ORIGIN });
    cleanups.push(() => platform.close());
    const plain = await bundle(join(UI_ROOT, "e2e", "fixtures", "frame-entry.ts"), "tour-signin", { svelte: true });
    cleanups.push(async () => rmSync(dirname(plain), { recursive: true, force: true }));
    const { context, page: signin } = await openOnboarding(browser, { script: plain, platform, viewport: SIZES[2] });
    cleanups.push(() => context.close());
    // The window's theme, as its page links it.
    await signin.addStyleTag({ content: themeSheet("bootswatch/dist/superhero/bootstrap.min.css") });
    await signin.addStyleTag({ content: readFileSync(join(UI_ROOT, "public", "themes", "mock-style.css"), "utf8") });
    await signin.waitForSelector(".view-signin");
    await signin.getByRole("button", { name: "Kayıt kodu gir", exact: true }).click();
    await signin.getByPlaceholder("XXXX-XXXX").fill("YOK-0000");
    await signin.getByPlaceholder("Kasa 1").fill("Kasa 1");
    await signin.getByRole("button", { name: "Cihazı Kaydet", exact: true }).click();
    const refusal = signin.locator(".view-signin .alert-danger");
    await refusal.waitFor();
    const file = join(SHOTS, "tour-800x600-signin-refused.png");
    await signin.screenshot({ path: file });
    const box = await refusal.evaluate((el) => ({ bottom: el.getBoundingClientRect().bottom, height: innerHeight, frame: document.scrollingElement.scrollHeight }));
    assert.ok(box.bottom <= box.height, `the refusal ends at ${box.bottom} px in a ${box.height} px window (${file})`);
    assert.ok(box.frame <= box.height, `the frame scrolls: ${box.frame} px (${file})`);
    assert.deepEqual(await faults(signin, { primaries: ["Cihazı Kaydet"] }), [], file);
  });

  describe("its own self-test: the looks fail", () => {
    const plant = (css) => page.evaluate((text) => {
      const el = document.createElement("style");
      el.dataset.planted = "";
      el.textContent = text;
      document.head.append(el);
    }, css);
    const unplant = () => page.evaluate(() => document.querySelectorAll("style[data-planted]").forEach((s) => s.remove()));
    before(async () => {
      size = SIZES[0];
      await page.setViewportSize(size);
    });
    it("a light text on a card", async () => {
      await nav("Satış");
      await page.getByText(tableName(1), { exact: true }).first().waitFor();
      await plant(".table-card, .table-card * { color: #f0f0f0 !important; background: #fff !important; }");
      const found = await faults(page);
      await unplant();
      assert.ok(found.some((f) => f.startsWith("axe color-contrast")), found.join("\n"));
    });
    it("a control under a finger's 44×44", async () => {
      await plant(".navbar-tz .nav-link { min-height: 0 !important; height: 30px !important; }");
      const found = await faults(page);
      await unplant();
      assert.ok(found.some((f) => f.startsWith("button.nav-link under a finger's 44×44")), found.join("\n"));
    });
    it("a notice over the lowest tiles", async () => {
      // Where the notices lay before they had a place of their own: low on the window's left.
      await plant(".notices { position: fixed !important; inset: auto auto 0.75rem 0.75rem !important; width: 24rem !important; height: 4rem !important; }");
      const found = await withNotice();
      await unplant();
      assert.ok(found.some((f) => f.startsWith("a notice lies over")), found.join("\n"));
    });
    it("a footer below the window", async () => {
      await page.getByText(tableName(1), { exact: true }).first().click();
      await page.waitForSelector(".order-entry");
      await plant(".oe-cart-foot { margin-top: 800px; }");
      const found = await faults(page, { primaries: ["Gönder", "Ödeme Al"] });
      await unplant();
      assert.ok(found.some((f) => f.startsWith('"Ödeme Al" is outside the window')), found.join("\n"));
    });
    it("a 30 px shift on the payment pad", async () => {
      await button("Ödeme Al").click();
      await page.waitForSelector(".pay-keypad");
      // The first press moves the pad 30 px down.
      await page.evaluate(() => document.querySelector(".pay-keypad").addEventListener("click", () => (document.querySelector(".pay-keypad").style.marginTop = "30px"), { once: true }));
      const shifted = await shiftsUnder(page, ".pay-keypad button", () => page.locator(".pay-keypad").getByRole("button", { name: "5", exact: true }).click());
      assert.ok(shifted.length > 0, "a 30 px shift under the pad went unseen");
      await page.evaluate(() => (document.querySelector(".pay-keypad").style.marginTop = ""));
      await button("Geri").click();
    });
  });
});

// The real window at the till's 1366×768 under Xvfb (the e2e runner gives this file an X screen of that size): the
// shipped program as a stored primary with its own hub, the restaurant written to that hub, staff signed in on
// the pad; the main screens walked by their texts and looked at with the checks that hold in the window's page:
// the layout (frame, viewport, targets, pads), the visible text, the page's errors, a screenshot.
describe("tour in the window", { skip: windowMissing ?? false }, () => {
  const size = { width: 1366, height: 768 };
  const made = [];
  let driver;
  let h;
  const seen = [];
  // Errors the page reports from here on (the window's driver reads no console): kept in the page, read per look.
  const WATCH = `if (!window.__tourErrors) { window.__tourErrors = [];
    addEventListener("error", (e) => window.__tourErrors.push(String(e.message)));
    addEventListener("unhandledrejection", (e) => window.__tourErrors.push(String(e.reason?.message ?? e.reason)));
    const error = console.error.bind(console); console.error = (...a) => (window.__tourErrors.push(a.map(String).join(" ")), error(...a)); }
    return true;`;
  const view = () => driver.script("return document.querySelector('.app-root')?.getAttribute('data-view') ?? null").catch(() => null);

  async function look(name, primaries = []) {
    await driver.run("await document.fonts.ready; await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
    const r = await driver.run(`return (${layoutFaults})(args[0]);`, [{ wanted: primaries, small: SMALL_TARGETS, controls: CONTROLS }]);
    assert.equal(r.ok, true, `${name}: ${r.e}`);
    const errors = await driver.run("return window.__tourErrors?.splice(0) ?? [];");
    const file = join(SHOTS, `tour-window-${size.width}x${size.height}-${name}.png`);
    writeFileSync(file, Buffer.from(await driver.send("GET", `${driver.session}/screenshot`), "base64"));
    seen.push(...[...r.v, ...(errors.v ?? []).map((e) => `page error: ${e}`)].map((l) => `${name}: ${l}`));
  }

  before(async () => {
    const data = mkdtempSync(join(tmpdir(), "tezgaro-tour-data-"));
    const runtime = mkdtempSync(join(tmpdir(), "tezgaro-tour-run-"));
    made.push(data, runtime);
    const env = { ...process.env, XDG_DATA_HOME: data, XDG_RUNTIME_DIR: runtime, TEZGARO_BAND_DISABLE: "1", DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(runtime, "no-bus")}` };
    driver = await Driver.start(WINDOW, ["--automation"], env);
    await driver.send("POST", `${driver.session}/timeouts`, { script: 120000 });
    await driver.send("POST", `${driver.session}/window/rect`, size);
    h = hands(driver);
    // A register enrolled and set up as the primary before: at start it runs its own hub and shows the staff pad.
    await plantStoredPrimary(driver, { tenant: TENANT });
    await driver.script("location.reload()");
    await until("the staff login", async () => (await view()) === "staff-login", 120000);
    // Past the first sync with its own hub: the store has no staff yet, so the first manager's form.
    await until("the first manager's form", async () => (await driver.script("return document.querySelector('.manager-form, .view-login')?.dataset.phase ?? null").catch(() => null)) === "manager_setup", 120000);
    const secret = (await driver.run(`${ipc} return await ipc.invoke('get_terminal_secret');`)).v;
    const day = { _id: "business-day-event:tourdayopen2", type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: "tourdayopen2",
      eventType: "business_day_opened", terminalId: "T1", actorId: STAFF.manager.id, occurredAt: new Date().toISOString(), payload: { label: "bugün" }, tenantId: TENANT };
    const docs = [...storeDocs([{ name: "Adisyon", port: 9 }, { name: "Mutfak", port: 9 }]).filter((d) => d._id !== "settings-PrintAutomation"), day];
    const saved = await fetch(`http://127.0.0.1:${HUB_PORT}/alldata/_bulk_docs`, { method: "POST", headers: { "X-Pairing-Key": secret, "Content-Type": "application/json" }, body: JSON.stringify({ docs }) });
    assert.equal(saved.status, 201, await saved.text());
    await driver.script("location.reload()");
    await until("the staff pad", async () => (await driver.script("return document.querySelector('.view-login')?.dataset.phase ?? null").catch(() => null)) === "ready", 120000);
    assert.deepEqual(await driver.run(WATCH), { ok: true, v: true });
  });
  after(async () => {
    await driver?.stop().catch((e) => console.error(`[tour] the window did not stop: ${e.message}`));
    for (const d of made) rmSync(d, { recursive: true, force: true });
  });

  it("the main screens at 1366×768", async () => {
    await look("login");
    for (const d of STAFF.manager.pin) await h.click(".view-login .digit", d);
    await h.textOf(".app-root[data-view=dashboard]");
    await h.click(".navbar-tz .nav-link", "Satış");
    await h.textOf(".table-card", tableName(TABLES_SHOWN));
    await look("dashboard");
    // Order entry with the 50-product category; one product sent, so that the check can be paid.
    await h.click(".table-card", tableName(1));
    await h.click(".order-entry .oe-category", BIG_CATEGORY.name);
    await h.textOf(".oe-product", BIG_CATEGORY.products.at(-1)[1]);
    await h.click(".oe-product", BIG_CATEGORY.products[0][1]);
    await look("order-entry", ["Gönder", "Ödeme Al"]);
    await h.click(".oe-actions button", "Gönder");
    await h.textOf(".table-card", tableName(1));
    await h.click(".table-card", tableName(1));
    await h.textOf(".oe-row-sent");
    await h.click(".oe-cart-foot button", "Ödeme Al");
    await h.textOf(".pay-keypad");
    for (const k of "100") await h.click(".pay-keypad button", k);
    await look("payment", ["Nakit", "Kart"]);
    await h.click("button", "Geri");
    for (const [label, name, selector, primaries = []] of [["Menü", "home", ".view-home"], ["Kasa", "cashbox", ".view-cashbox"], ["Gün Sonu", "end-of-day", ".view-end-day", ["Gün Sonu Yap"]], ["Raporlar", "reports", ".view-reports"], ["Ayarlar", "settings", ".view-settings"]]) {
      await h.click(".navbar-tz .nav-link", label);
      await h.textOf(selector);
      await look(name, primaries);
    }
    await h.click(".view-settings .tile", "Ürünler");
    await h.textOf(`.view-settings[data-section]:not([data-section=""])`);
    await look("settings-Ürünler");
    assert.deepEqual(seen, [], `faults in the window (screenshots in ${SHOTS})`);
  });
});

if (missing) console.log(`[e2e] tour atlandı: ${missing}`);
else if (windowMissing) console.log(`[e2e] tour'un pencere bölümü atlandı: ${windowMissing}`);
