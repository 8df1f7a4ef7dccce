// The hands of a waiter at a register: the same order road on the window (through its driver, at its narrow
// 800 px layout) and on a satellite's page (through playwright, wide). Each step waits for what the screen shows.
import assert from "node:assert/strict";
import { PRODUCTS } from "./store.mjs";

const card = (table) => `.table-card[data-table="${table}"]`;

/** The window's register: its driver's hands. */
export function windowRegister(name, primary) {
  const { click, clicks, textOf } = primary.hands;
  return {
    name,
    async signIn(pin) {
      for (const d of pin) await click(".view-login .digit", d);
      await textOf(".app-root[data-view=dashboard]");
    },
    /** `beforeSend`: run with the cart full, before "Gönder" (a screenshot of order entry). Gives the total and the moment of the click. */
    async sendOrder(table, lines, { beforeSend } = {}) {
      await clicks([".navbar-tz .nav-link", "Satış"], card(table));
      let category = null;
      for (const id of lines) {
        const p = PRODUCTS.find((x) => x.id === id);
        if (p.category !== category) {
          if (category !== null) await click(".order-entry button", "Kategorilere Dön");
          await click(".order-entry .oe-category", p.category);
          category = p.category;
        }
        await click(`.oe-product[data-product="${p.name}"]`);
      }
      await click(".oe-tabs button", "Adisyon");
      const total = await textOf('[data-total="grand"]');
      await beforeSend?.();
      const sentAt = Date.now();
      await click(".oe-actions button", "Gönder");
      return { total, sentAt };
    },
    async payCash(table, keys) {
      await textOf(`${card(table)}:not(.table-card--free)`);
      await clicks(card(table), [".oe-tabs button", "Adisyon"]);
      await textOf(".oe-row-sent");
      await click(".oe-cart-foot button", "Ödeme Al");
      await click(".payment .sheet-peek button", "Ödeme Al");
      for (const key of keys) await click(`.payment .pay-keypad button[data-key="${key}"]`);
      await clicks('.pay-methods button[data-method="cash"]', [".pay-methods button", "Hesabı Kapat"]);
      await textOf(`${card(table)}.table-card--free`);
    },
  };
}

/** A satellite's register: its page. */
export function pageRegister(name, page) {
  return {
    name,
    page,
    async signIn(pin) {
      await page.waitForSelector(".view-login[data-phase=ready]", { timeout: 90_000 });
      for (const d of pin) await page.click(`.view-login .digit:text-is("${d}")`);
      await page.waitForSelector(".app-root[data-view=dashboard], .app-root[data-view=home]", { timeout: 60_000 });
    },
    async sendOrder(table, lines, { beforeSend } = {}) {
      await page.click(".navbar-tz .nav-link:text-is('Satış')");
      await page.click(card(table));
      await page.waitForSelector(".order-entry");
      let category = null;
      for (const id of lines) {
        const p = PRODUCTS.find((x) => x.id === id);
        if (p.category !== category) {
          if (category !== null) await page.click("text=Kategorilere Dön");
          await page.click(`.oe-category:has-text('${p.category}')`);
          category = p.category;
        }
        await page.click(`.oe-product[data-product="${p.name}"]`);
      }
      const total = (await page.textContent('[data-total="grand"]')).trim();
      await beforeSend?.();
      const sentAt = Date.now();
      await page.click(".oe-actions button:text-is('Gönder')");
      await page.waitForSelector(".table-card");
      return { total, sentAt };
    },
    async payCash(table, keys) {
      await page.waitForSelector(`${card(table)}:not(.table-card--free)`, { timeout: 30_000 });
      await page.click(card(table));
      await page.waitForSelector(".oe-row-sent");
      await page.click(".oe-cart-foot button:text-is('Ödeme Al')");
      await page.waitForSelector(".payment");
      for (const key of keys) await page.click(`.pay-keypad button[data-key="${key}"]`);
      await page.click('.pay-methods button[data-method="cash"]');
      await page.click(".pay-methods button:text-is('Hesabı Kapat')");
      await page.waitForSelector(`${card(table)}.table-card--free`, { timeout: 30_000 });
    },
  };
}

/** The keys that hand over the next whole 10 TL at or above the total ("123,45 TL" → "130"). */
export function cashKeys(total) {
  const kurus = Number(total.replace(/[^\d]/g, ""));
  assert.ok(kurus > 0, `no total in ${total}`);
  return String(Math.ceil(kurus / 1000) * 10);
}
