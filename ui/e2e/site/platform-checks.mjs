// What the platform must hold after a day's close: the day's archive, its end-of-day figures equal per method to
// the day's payments and to the Z report the register shows, and every check event in the cloud database.
import assert from "node:assert/strict";
import { until } from "./window-driver.mjs";

/** The end-of-day document's field for each payment method. */
const FIELDS = { cash: "cash_total_kurus", card: "card_total_kurus", coupon: "coupon_total_kurus", gift: "free_total_kurus", marketplace: "marketplace_total_kurus" };

/** Per method, the payments not reversed among the events. */
export function paidByMethod(events) {
  const reversed = new Set(events.filter((e) => e.eventType === "payment_reversed").map((e) => e.payload.targetPaymentEventId));
  const sums = Object.fromEntries(Object.keys(FIELDS).map((m) => [m, 0]));
  for (const e of events) {
    if (e.eventType === "payment_recorded" && !reversed.has(e._id) && !reversed.has(e.eventId)) sums[e.payload.method] += e.payload.amount;
  }
  return sums;
}

const figuresOf = (endday) => Object.fromEntries(Object.entries(FIELDS).map(([m, f]) => [m, endday[f] ?? 0]));
const section = (archive, name) => archive.find((s) => s.database === name)?.docs ?? [];

/**
 * The archive of the day `dayId` at the platform: its `endday` figures per method equal those of the day's
 * payments in the archive and of the register's own end-of-day document (`zReport`, the Z report's source), and,
 * when given, `byMethod` ({ method: kuruş }, the day's payments as the test counted them). Gives the archive.
 */
export async function checkArchiveAtPlatform(site, { dayId, zReport, byMethod = null, limitMs = 60000 }) {
  const archive = await until(`the archive of ${dayId} at the platform`, async () => site.platform.fake.archives.get(dayId) ?? null, limitMs);
  assert.ok(Array.isArray(archive), `the archive is no list of sections: ${JSON.stringify(archive).slice(0, 200)}`);
  const [endday] = section(archive, "endday");
  assert.ok(endday, "the archive has no end-of-day document");
  assert.equal(endday.businessDayId, dayId);
  const paid = paidByMethod(section(archive, "check_events"));
  assert.deepEqual(figuresOf(endday), paid, "the archive's end-of-day figures against its payments");
  assert.deepEqual(figuresOf(endday), figuresOf(zReport), "the archive's end-of-day figures against the Z report");
  if (byMethod) assert.deepEqual(figuresOf(endday), { ...figuresOf({}), ...byMethod }, "the archive's end-of-day figures against the day's payments");
  return archive;
}

/**
 * Every check event of the list is in the platform's cloud database (the primary's cloud link carried it), or in
 * `location`'s.
 */
export async function checkEventsInCloud(site, events, { limitMs = 90000, location = null } = {}) {
  const wanted = new Set(events.map((e) => e._id));
  let missing = [];
  await until(`${wanted.size} check events in the cloud database`, async () => {
    const there = new Set((await site.platform.cloudDocs("check-event:", { location })).map((d) => d._id));
    missing = [...wanted].filter((id) => !there.has(id));
    return missing.length === 0;
  }, limitMs).catch((e) => assert.fail(`${e.message}: ${missing.length} missing, e.g. ${missing.slice(0, 3).join(", ")}`));
}

/**
 * The close as the platform sees it: the archive of the day just closed and every check event of it in the cloud;
 * `byMethod`: see checkArchiveAtPlatform.
 */
export async function checkCloseAtPlatform(site, { byMethod = null } = {}) {
  const [zReport] = (await site.prefixed("endday:")).sort((a, b) => b.timestamp - a.timestamp);
  assert.ok(zReport, "no end-of-day document on the primary");
  const archive = await checkArchiveAtPlatform(site, { dayId: zReport.businessDayId, zReport, byMethod });
  const events = section(archive, "check_events");
  await checkEventsInCloud(site, events);
  const paid = Object.entries(paidByMethod(events)).filter(([, k]) => k > 0).map(([m, k]) => `${m} ${k}`).join(", ");
  console.log(`[${site.name}] the archive of ${zReport.businessDayId} is at the platform (${paid} kuruş); its ${events.length} check events are in the cloud database`);
  return archive;
}
