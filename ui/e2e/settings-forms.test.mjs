// A product form on one register while another register changes the same product through the hub: an untouched
// form follows the new price, an edited one keeps the typed price, a deletion closes it, and a double click on
// "Kaydet" leaves one new revision on the hub.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { missingPrerequisite, UI_ROOT } from "./harness.mjs";
import { bulk, doc, hubDoc, openBrowser, openSection, product, register, shot, until } from "./settings-register.mjs";

const missing = missingPrerequisite() ?? hubdMissing();

describe("settings forms across registers", { skip: missing ?? false }, () => {
  let browser;
  let script;
  let hub;
  let primary;
  let other;
  const cleanups = [];
  before(async () => {
    script = await bundle(join(UI_ROOT, "e2e", "fixtures", "frame-entry.ts"), "settings-forms", { svelte: true });
    browser = await openBrowser();
    hub = await startHubd({ port: 0 });
    await bulk(hub, [
      doc("categories", "cat-1", { type: "category", name: "İçecekler", description: "", status: 1, printer: "", order: 0, tags: "" }),
      product("p-cay", { name: "Çay", priceKurus: 1500 }),
      product("p-su", { name: "Su", priceKurus: 1000 }),
    ]);
    primary = (await register(browser, { script, hub, cleanups })).page;
    other = (await register(browser, { script, hub, cleanups, width: 1000 })).page;
  });
  after(async () => {
    for (const c of cleanups.reverse()) await c();
    await browser?.close();
    await hub?.close();
    if (script) rmSync(dirname(script), { recursive: true, force: true });
  });

  /** The other register changes the product as its settings page would, through its catalogue service. */
  const changeElsewhere = (id, fields) =>
    other.evaluate(async ([id, fields]) => {
      const s = window.__frame.composition.services;
      const p = (await s.products.list()).find((x) => x._id === id);
      const { _id, _rev, ...own } = p;
      await s.products.update(id, { ...own, ...fields });
    }, [id, fields]);
  const openProduct = async (id) => {
    await primary.click(`.menu-page tr[data-row="${id}"]`);
    await primary.waitForSelector("#p-price");
  };
  const pushed = (id, price) => until(`${id} at ${price} on the hub`, async () => (await hubDoc(hub, id))?.priceKurus === price);

  it("an untouched form follows the other register's price; an edited one keeps the typed price", async () => {
    await openSection(primary, 2, "products");
    await primary.waitForSelector('.menu-page tr[data-row="p-cay"]');
    await openProduct("p-cay");
    assert.equal(await primary.inputValue("#p-price"), "15.00");
    await changeElsewhere("p-cay", { priceKurus: 2000 });
    await pushed("p-cay", 2000);
    await primary.waitForFunction(() => document.querySelector("#p-price")?.value === "20.00", null, { timeout: 60_000 });
    await primary.fill("#p-price", "22,50");
    await changeElsewhere("p-cay", { priceKurus: 2500 });
    await pushed("p-cay", 2500);
    await primary.waitForFunction(() => document.querySelector('.menu-page tr[data-row="p-cay"]')?.textContent.includes("25,00 TL"), null, { timeout: 60_000 });
    assert.equal(await primary.inputValue("#p-price"), "22,50");
    await shot(primary, "settings-forms-kept");
  });

  it("the other register's deletion closes the open form", async () => {
    await primary.click(".modal-footer-tz [data-secondary]");
    await openProduct("p-su");
    await other.evaluate(() => window.__frame.composition.services.products.remove("p-su"));
    await until("p-su gone from the hub", async () => (await hubDoc(hub, "p-su")) === null);
    await primary.waitForSelector("#p-price", { state: "detached", timeout: 60_000 });
    assert.equal(await primary.locator('.menu-page tr[data-row="p-su"]').count(), 0);
  });

  it("a double click on Kaydet leaves one new revision", async () => {
    const before = await hubDoc(hub, "p-cay", "?revs_info=true");
    await openProduct("p-cay");
    await primary.fill("#p-price", "30");
    await primary.dblclick(".modal-footer-tz [data-save]");
    await primary.waitForSelector("#p-price", { state: "detached" });
    // Every write of this register has reached the hub once the hub holds the register's own revision.
    const local = await primary.evaluate(async () => (await window.__frame.composition.services.legacy.data.getRawMasterDoc("p-cay"))._rev);
    await until("the register's revision on the hub", async () => (await hubDoc(hub, "p-cay"))?._rev === local);
    const afterSave = await hubDoc(hub, "p-cay", "?revs_info=true");
    assert.equal(afterSave.priceKurus, 3000);
    const generation = (rev) => Number(rev.split("-")[0]);
    assert.equal(generation(afterSave._rev), generation(before._rev) + 1, JSON.stringify(afterSave._revs_info));
  });
});
