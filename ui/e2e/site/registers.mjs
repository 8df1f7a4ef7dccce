// The hands of a waiter at a register: the same order road on the window (through its driver, at its narrow
// 800 px layout) and on a satellite's page (through playwright, wide). Each step waits for what the screen shows.
// An order line is a product id, or { id, spec, extras, note }: the portion chosen in the variant dialog, the
// extras ticked and the note typed (or a ready note's button, `readyNote`) in the line's note dialog.
import assert from "node:assert/strict";
import { PRODUCTS } from "./store.mjs";
import { localDocs, SITE_DATABASES } from "./app-page.mjs";
import { MOVES, until } from "./window-driver.mjs";

const card = (table) => `.table-card[data-table="${table}"]`;
/** The moves that close a paid check, until its table shows free. */
const toClose = (table) => [
  { sel: ".pay-methods button", text: "Hesabı Kapat" },
  { sel: `${card(table)}.table-card--free`, read: true },
];
/** A link of the bar; on a narrow window it is folded into the bar's menu, opened first. */
const nav = (text) => ({ sel: ".navbar-tz .nav-link", text, menu: ".navbar-tz button[aria-label='Menüyü Aç/Kapat']" });
const lineOf = (l) => (typeof l === "string" ? { id: l } : l);
const hasNote = (l) => Boolean(l.note || l.readyNote || l.extras?.length);

/** The window's register: its driver's hands. */
export function windowRegister(name, primary) {
  const { click, clicks, moves, type, textOf } = primary.hands;
  const { driver } = primary;
  /** The PIN of whoever approves, on the gate's pad. */
  const gate = async (pin) => {
    await textOf("[role=dialog][aria-label='Personel Kimliği']");
    for (const d of pin) await click("[aria-label='Personel Kimliği'] .pin-key", d);
  };
  /** The moves to the check's payment screen, its whole remainder selected. */
  const toPayment = (table) => [
    { sel: `${card(table)}:not(.table-card--free)`, read: true },
    { sel: card(table) },
    { sel: ".oe-tabs button", text: "Adisyon" },
    { sel: ".oe-row-sent", read: true },
    { sel: ".oe-cart-foot button", text: "Ödeme Al" },
    { sel: ".payment .sheet-peek button", text: "Ödeme Al" },
  ];
  return {
    name,
    gate,
    async signIn(pin) {
      for (const d of pin) await click(".view-login .digit", d);
      await textOf(".app-root[data-view=dashboard]");
    },
    /** `beforeSend`: run with the cart full, before "Gönder" (a screenshot of order entry). Gives the total and the moment of the click. */
    async sendOrder(table, lines, { beforeSend } = {}) {
      const cart = [nav("Satış"), { sel: card(table) }, { sel: ".order-entry", read: true }];
      let category = null;
      for (const line of lines.map(lineOf)) {
        const p = PRODUCTS.find((x) => x.id === line.id);
        if (p.category !== category) {
          if (category !== null) cart.push({ sel: ".order-entry button", text: "Kategorilere Dön" });
          cart.push({ sel: ".order-entry .oe-category", text: p.category });
          category = p.category;
        }
        cart.push({ sel: `.oe-product[data-product="${p.name}"]` });
        if (line.spec) cart.push({ sel: "[role=dialog] .choices button", text: line.spec });
        if (hasNote(line)) {
          cart.push({ sel: ".oe-tabs button", text: "Adisyon" }, { sel: ".oe-row-new", last: true }, { sel: ".oe-actions button", text: "Not Ekle" });
          for (const x of line.extras ?? []) cart.push({ sel: `[role=dialog] label.extra input[value="${x}"]` });
          if (line.readyNote) cart.push({ sel: "[role=dialog] .choices button", text: line.readyNote });
          else cart.push({ sel: "[role=dialog] input[placeholder='Özel not yazınız...']", type: line.note ?? "" }, { sel: "[role=dialog] button[type=submit]", text: "Ekle" });
          cart.push({ sel: ".oe-tabs button", text: "Menü / Ürünler" });
        }
      }
      cart.push({ sel: ".oe-tabs button", text: "Adisyon" }, { sel: '[data-total="grand"]', read: true });
      const send = { sel: ".oe-actions button", text: "Gönder", clickedAt: true };
      // A screenshot between the two needs the test's hands; without one, the cart and its send are one call.
      if (beforeSend) {
        const [total] = (await moves(...cart)).slice(-1);
        await beforeSend();
        const [sentAt] = await moves(send);
        return { total, sentAt };
      }
      const [total, sentAt] = (await moves(...cart, send)).slice(-2);
      return { total, sentAt };
    },
    async payCash(table, keys) {
      await moves(...toPayment(table), ...[...keys].map((key) => ({ sel: `.payment .pay-keypad button[data-key="${key}"]` })), { sel: '.pay-methods button[data-method="cash"]' }, ...toClose(table));
    },
    /**
     * "Ödeme Böl" in two: the first share in cash, the second on the card terminal (its dialog goes once the
     * terminal approves); then the close.
     */
    async paySplitCashCard(table) {
      await moves(...toPayment(table));
      await clicks([".payment button", "Ödeme Böl"], ["[role=dialog] button", "2 Kişi"]);
      await click('.pay-methods button[data-method="cash"]');
      await textOf(".payment .pay-split", "Pay 2/2");
      await click('.pay-methods button[data-method="card"]');
      await textOf(".charge-dialog", "Terminal Ödeme Onayı");
      await textOf(".pay-methods button", "Hesabı Kapat");
      assert.equal(await driver.script("return document.querySelector('.charge-dialog') === null"), true);
      await moves(...toClose(table));
    },
    /** "Raporlar" → "Hesaplar": the closed check's detail, "Yeniden Aç" with a reason; both dialogs go. */
    async reopenFromReports(checkId, reason) {
      await clicks([".navbar-tz .nav-link", "Raporlar"], "[data-tile='Hesaplar']", `[data-check="${checkId}"]`, ["[role=dialog] button", "Yeniden Aç"]);
      await type("[data-reopen-reason]", reason);
      await click("[data-reopen-submit]");
      await until("the reopen's dialogs gone", async () => (await driver.script("return document.querySelector('[data-reopen-reason], [data-check-detail]') === null")) === true);
    },
    /** A reopened check, already paid: its payment screen's "Hesabı Kapat". */
    async closePaid(table) {
      await moves(nav("Satış"), ...toPayment(table), ...toClose(table));
    },
  };
}

/** A satellite's register: its page. */
export function pageRegister(name, page) {
  const openCheck = async (table) => {
    await page.waitForSelector(`${card(table)}:not(.table-card--free)`, { timeout: 30_000 });
    await page.click(card(table));
    await page.waitForSelector(".oe-row-sent");
  };
  const openPayment = async (table) => {
    await openCheck(table);
    await page.click(".oe-cart-foot button:text-is('Ödeme Al')");
    await page.waitForSelector(".payment");
  };
  const closeCheck = async (table) => {
    await page.click(".pay-methods button:text-is('Hesabı Kapat')");
    await page.waitForSelector(`${card(table)}.table-card--free`, { timeout: 30_000 });
  };
  const pad = page.getByRole("dialog", { name: "Personel Kimliği" });
  /** The moves of the window's hands, on this page (see MOVES). */
  const moves = async (list) => {
    try {
      return await page.evaluate(`(async (...args) => { ${MOVES} })(${JSON.stringify(list)}, { reach: true })`);
    } catch (e) {
      throw new Error(`${name}: ${e.message} (${JSON.stringify(list)})`, { cause: e });
    }
  };
  /**
   * The register takes orders once it holds the primary's opening of the day (its send is refused before): a
   * register just signed in may not have it yet. Waited for once; the day stays open while it serves.
   */
  let dayHeld = false;
  const holdsOpenDay = async () => {
    if (dayHeld) return;
    await until(`${name} holding an open day`, async () => {
      const days = (await Promise.all(SITE_DATABASES.map((db) => localDocs(page, db, "business-day-event:")))).flat();
      return days.sort((a, b) => String(a.occurredAt).localeCompare(String(b.occurredAt))).at(-1)?.eventType === "business_day_opened";
    }, 60000);
    dayHeld = true;
  };
  /** Waits for `locator` to go; if it stays, fails with what the shell's banners say. */
  const gone = async (locator, what) => {
    if (await locator.waitFor({ state: "detached", timeout: 30_000 }).then(() => true, () => false)) return;
    const notes = await page.evaluate(() => [...document.querySelectorAll(".banner span, [role=alert]")].map((e) => e.textContent.trim()));
    throw new Error(`${what} did not happen; the notes say ${JSON.stringify(notes)}`);
  };
  const reg = {
    name,
    page,
    async signIn(pin) {
      await page.waitForSelector(".view-login[data-phase=ready]", { timeout: 90_000 });
      for (const d of pin) await page.click(`.view-login .digit:text-is("${d}")`);
      await page.waitForSelector(".app-root[data-view=dashboard], .app-root[data-view=home]", { timeout: 60_000 });
    },
    /**
     * The PIN gate's pad: each PIN in turn; every one but the last is refused (the pad stays, with its error), the
     * last lets the action through (the pad goes).
     */
    async gate(...pins) {
      await pad.waitFor();
      for (const [i, pin] of pins.entries()) {
        for (const d of pin) await pad.locator(`.pin-key:text-is("${d}")`).click();
        if (i < pins.length - 1) await pad.getByRole("alert").waitFor();
      }
      await pad.waitFor({ state: "detached" });
    },
    async sendOrder(table, lines, { beforeSend } = {}) {
      const cart = [nav("Satış"), { sel: card(table) }, { sel: ".order-entry", read: true }];
      let category = null;
      for (const line of lines.map(lineOf)) {
        const p = PRODUCTS.find((x) => x.id === line.id);
        if (p.category !== category) {
          if (category !== null) cart.push({ sel: ".order-entry button", text: "Kategorilere Dön" });
          cart.push({ sel: ".oe-category", text: p.category });
          category = p.category;
        }
        cart.push({ sel: `.oe-product[data-product="${p.name}"]` });
        if (line.spec) cart.push({ sel: "[role=dialog] .choices button", text: line.spec }, { gone: "[role=dialog]" });
        if (hasNote(line)) {
          cart.push({ sel: ".oe-row-new", last: true }, { sel: ".oe-actions button", text: "Not Ekle" });
          for (const x of line.extras ?? []) cart.push({ sel: `[role=dialog] label.extra input[value="${x}"]` });
          if (line.readyNote) cart.push({ sel: "[role=dialog] .choices button", text: line.readyNote });
          else cart.push({ sel: "[role=dialog] input[placeholder='Özel not yazınız...']", type: line.note ?? "" }, { sel: "[role=dialog] button[type=submit]" });
          cart.push({ gone: "[role=dialog]" });
        }
      }
      cart.push({ sel: '[data-total="grand"]', read: true });
      const send = { sel: ".oe-actions button", text: "Gönder", clickedAt: true };
      // A screenshot between the two needs the test's hands; without one, the cart and its send are one call.
      let total;
      let sentAt;
      await holdsOpenDay();
      if (beforeSend) {
        [total] = (await moves(cart)).slice(-1);
        await beforeSend();
        [sentAt] = await moves([send]);
      } else [total, sentAt] = (await moves([...cart, send])).slice(-2);
      // What the screen said a moment after the click names a refused send (a notice that is gone by the timeout).
      const said = page.waitForTimeout(Math.max(0, sentAt + 1500 - Date.now())).then(() => page.evaluate(() => document.body.innerText.slice(0, 300))).catch(() => "");
      try {
        await page.waitForSelector(".table-card");
      } catch (e) {
        throw new Error(`${name}: ${table} did not go back to the tables after "Gönder"; 1.5 s after the click the screen said: ${JSON.stringify(await said)}`, { cause: e });
      }
      return { total, sentAt };
    },
    async payCash(table, keys) {
      await moves([
        { sel: `${card(table)}:not(.table-card--free)`, read: true },
        { sel: card(table) },
        { sel: ".oe-row-sent", read: true },
        { sel: ".oe-cart-foot button", text: "Ödeme Al" },
        ...[...keys].map((key) => ({ sel: `.pay-keypad button[data-key="${key}"]` })),
        { sel: '.pay-methods button[data-method="cash"]' },
        ...toClose(table),
      ]);
    },
    /** "Masa Değiştir" on the check's order entry, the target chosen among the free tables. */
    async moveCheck(from, to) {
      await openCheck(from);
      await page.click(".order-entry button:text-is('Masa Değiştir')");
      const dialog = page.getByRole("dialog", { name: "Masa Değiştir / Taşı" });
      await dialog.getByText(`${from} hesabının taşınacağı BOŞ masayı seçiniz:`).waitFor();
      await dialog.getByRole("button", { name: `${to} (Boş)`, exact: true }).click();
      await dialog.waitFor({ state: "detached" });
      await page.waitForSelector(`${card(from)}.table-card--free`, { timeout: 30_000 });
      await page.waitForSelector(`${card(to)}:not(.table-card--free)`, { timeout: 30_000 });
    },
    /** A sent line voided with a reason button, passing the gate with `pins`; the check's order entry is left open. */
    async voidLine(table, product, reason, pins) {
      await openCheck(table);
      await page.locator(".oe-row-sent", { hasText: product }).first().click();
      await page.click(".oe-actions button:text-is('İptal Et')");
      await page.getByRole("dialog", { name: "İptal Nedeni Seçiniz" }).locator(`.choices button:text-is('${reason}')`).click();
      await reg.gate(...pins);
      await gone(page.locator(".oe-row-sent", { hasText: product }), `the void of ${product}`);
      await page.click(".order-entry button:text-is('Geri Dön')");
    },
    /** "İndirim Yap" at `percent`, cash handed over with change, the discount passing the gate with `pins`. */
    async payDiscountedCash(table, percent, keys, pins) {
      await openPayment(table);
      await page.click(".pay-foot button:text-is('İndirim Yap')");
      await page.getByRole("dialog").locator(`button:text-is('%${percent}')`).click();
      for (const key of keys) await page.click(`.pay-keypad button[data-key="${key}"]`);
      const change = (await page.textContent('[data-amount="change"]')).trim();
      await page.click('.pay-methods button[data-method="cash"]');
      await reg.gate(...pins);
      await closeCheck(table);
      return { change };
    },
    /** The whole check on "İkram", passing the gate with `pins`. */
    async payGift(table, pins) {
      await openPayment(table);
      await page.click('.pay-methods button[data-method="gift"]');
      await reg.gate(...pins);
      await closeCheck(table);
    },
  };
  return reg;
}

/** The keys that hand over the next whole 10 TL at or above the total ("123,45 TL" → "130"). */
export function cashKeys(total) {
  const kurus = Number(total.replace(/[^\d]/g, ""));
  assert.ok(kurus > 0, `no total in ${total}`);
  return String(Math.ceil(kurus / 1000) * 10);
}
