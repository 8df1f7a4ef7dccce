// A satellite's day against the real hub: the satellite runs in the peer namespace with the key of a real pairing,
// the primary's writes go to the hub under its terminal secret. The pull selectors must work on the hub's
// `_changes` (`$or`, `$in`, `$gte` on ISO text, a dotted member, `$exists: false`): an operator the hub ignored
// would empty a satellite's day without a word.
import assert from "node:assert/strict";
import { createHash } from "node:crypto";
import { rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { UI_ROOT } from "./harness.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";
import { startPeer } from "./peer-runner.mjs";

const PEER = process.env.LANPEER_NS;
const HOUR = 3_600_000;
const now = Date.now();
const iso = (ms) => new Date(ms).toISOString();
const YESTERDAY = "business-day-event:e2e-day-yesterday";
const TODAY = "business-day-event:e2e-day-today";
const TOMORROW = "business-day-event:e2e-day-next";
const openedAt = now - 2 * HOUR;

const meta = { schemaVersion: 1, deviceId: "device-1", tenantId: "store-1", updatedAt: iso(now - 30 * HOUR) };
const dayEvent = (id, eventType, at, payload) => ({
  _id: id, type: "business_day_event", db_name: "business_day_events", schemaVersion: 1, operationId: id.slice(19),
  terminalId: "T1", actorId: "ali", occurredAt: iso(at), eventType, payload,
});
const checkEvent = (op, checkId, day, at, eventType, payload) => ({
  _id: `check-event:${op}`, type: "check_event", db_name: "check_events", schemaVersion: 2, operationId: op, eventType,
  aggregateId: checkId, businessDayId: day, terminalId: "T1", actorId: "ali", occurredAt: iso(at), tenantId: "org-1",
  locationId: "store-1", currency: "TRY", channel: "table", payload,
});
const ticketOpened = (op, checkId, day, at) => checkEvent(op, checkId, day, at, "ticket_opened", { tableId: "masa-1", ownerId: "ali", checkNo: `T-${op.slice(-4)}` });
const ticketClosed = (op, checkId, day, at) => checkEvent(op, checkId, day, at, "ticket_closed", { expectedTotal: 0, recordedPaymentTotal: 0 });
const kitchenTicket = (id, createdAt) => ({
  ...meta, _id: id, db_name: "kitchen_tickets", type: "kitchen_ticket", checkId: "check-today", tableName: "Bahçe 1", source: "POS",
  owner: "ali", items: [{ lineId: "l1", name: "Kebap", quantity: 1 }], placedAt: iso(createdAt), createdAt: iso(createdAt),
});
const table = {
  ...meta, _id: "masa-1", db_name: "tables", type: "table", name: "Bahçe 1", floor_id: "f1", capacity: 4, description: "", status: 1,
  timestamp: 1, customers: [], position: { width: 1, height: 1, x: 0, y: 0 }, createdAt: iso(now - 30 * HOUR),
};

describe("day-plan", { skip: hubdMissing() ?? (PEER ? false : "no peer namespace") }, () => {
  let hub;
  let lib;
  let peer;
  const write = async (docs) => {
    const r = await hub.request("/alldata/_bulk_docs", { method: "POST", body: JSON.stringify({ docs }) });
    const body = await r.json();
    assert.equal(r.status, 201, JSON.stringify(body));
    for (const row of body) assert.ok(row.ok, JSON.stringify(row));
  };
  before(async () => {
    hub = await startHubd({ bind: "0.0.0.0", args: ["--tenant", "store-1"] });
    lib = await bundle(join(UI_ROOT, "e2e", "fixtures", "day-plan-entry.ts"), "day-plan", { target: "node" });
    const token = "sat-device-token-day";
    const tokenHash = createHash("sha256").update(token).digest("hex");
    const reg = await hub.request("/_tezgaro/registered-satellites", { method: "PUT", body: JSON.stringify([{ deviceId: "sat-dev-1", name: "Bar", tokenHash }]) });
    assert.ok(reg.ok, `registered satellites: HTTP ${reg.status}`);
    peer = startPeer(PEER, lib);
    await peer.call(`
      lib.installPlatformRuntime(lib.systemRuntime());
      const base = "http://198.18.0.1:5984";
      const paired = await new lib.LanHubClient({ baseUrl: base }).pairTerminal({ terminalId: "device-sat-day", name: "Bar", deviceToken: ${JSON.stringify(token)}, appVersion: "0.1.19" });
      if (paired.kind !== "ok") throw new Error("pairing: " + paired.reason);
      ctx.pairingKey = paired.pairingKey;
      ctx.registry = lib.openRegistry({ deviceId: "device-sat-day", tenantId: () => "store-1" }, { pouch: lib.MemoryPouch, adapter: "memory", prefix: "sat_" });
      ctx.remote = lib.openHubRemote(base, paired.pairingKey);
      ctx.readAuthority = (b, k, signal) => lib.readBusinessDayAuthority(b, k, signal ? { signal } : {});
      ctx.ids = async (db) => (await db.allDocs({})).rows.map((r) => r.id).filter((id) => !id.startsWith("_design/")).sort();
    `);
  });
  after(async () => {
    await peer?.close();
    await hub?.close();
    if (lib) rmSync(dirname(lib), { recursive: true, force: true });
  });

  it("pulls the persistent collections into the master and only the open day into the daily database", async () => {
    await write([
      table,
      { _id: "untyped-1", value: 1 },
      dayEvent(YESTERDAY, "business_day_opened", now - 26 * HOUR, { label: "dün" }),
      ticketOpened("e2e-yesterday-open", "check-yesterday", YESTERDAY, now - 25.5 * HOUR),
      ticketClosed("e2e-yesterday-close", "check-yesterday", YESTERDAY, now - 25.2 * HOUR),
      kitchenTicket("kitchen-ticket:e2e-yesterday", now - 25.5 * HOUR),
      dayEvent("business-day-event:e2e-day-yesterday-close", "business_day_closed", now - 25 * HOUR, { targetOpenEventId: YESTERDAY, openCheckCount: 0 }),
    ]);
    await write([dayEvent(TODAY, "business_day_opened", openedAt, { label: "bugün" })]);
    await write([
      ticketOpened("e2e-today-open", "check-today", TODAY, openedAt + 60_000),
      kitchenTicket("kitchen-ticket:e2e-4-minutes-before", openedAt - 4 * 60_000),
      kitchenTicket("kitchen-ticket:e2e-6-minutes-before", openedAt - 6 * 60_000),
    ]);
    const got = await peer.call(`
      const plan = await lib.initialSatelliteAttach({ registry: ctx.registry, remote: ctx.remote, readAuthority: ctx.readAuthority });
      ctx.plan = plan;
      return { plan, master: await ctx.ids(ctx.registry.master), daily: await ctx.ids(ctx.registry.daily) };
    `);
    assert.equal(got.plan.kind, "open");
    assert.equal(got.plan.dayId, TODAY);
    assert.deepEqual(got.master, ["masa-1", "untyped-1"]);
    assert.deepEqual(got.daily, [TODAY, "check-event:e2e-today-open", "kitchen-ticket:e2e-4-minutes-before"].sort());
    assert.equal(got.master.some((id) => id.startsWith("check-event:")), false);
  });

  it("a close and an opening on the primary each roll the satellite over; an unsent record is counted with its table", async () => {
    await peer.call(`
      ctx.replaced = [];
      ctx.errors = [];
      ctx.sync = new lib.SatelliteLiveSync({
        registry: ctx.registry, remote: ctx.remote, project: lib.projectChanges, plan: ctx.plan, readAuthority: ctx.readAuthority,
        onError: (e) => ctx.errors.push(String(e)), onDailyReplaced: (db) => void ctx.replaced.push(db.name),
      });
      // A record of a closed day: the hub refuses it, so it never reaches the primary.
      await ctx.registry.daily.put(${JSON.stringify(ticketOpened("e2e-unsent-open", "check-unsent", YESTERDAY, now - HOUR))});
    `);
    const waitFor = async (cond, what) => {
      const code = `const deadline = Date.now() + 30000; while (!(${cond})) { if (Date.now() > deadline) throw new Error(${JSON.stringify(what)}); await new Promise((r) => setTimeout(r, 50)); } return true;`;
      return peer.call(code);
    };
    await write([ticketClosed("e2e-today-close", "check-today", TODAY, now - 2 * 60_000)]);
    await write([dayEvent("business-day-event:e2e-day-today-close", "business_day_closed", now - 60_000, { targetOpenEventId: TODAY, openCheckCount: 0 })]);
    await waitFor("ctx.replaced.length === 1 && ctx.sync.plan.kind === 'closed'", "no rollover after the close");
    const afterClose = await peer.call("await ctx.sync.whenSettled(); return { report: ctx.sync.discardedUnsent(), daily: await ctx.ids(ctx.registry.daily), errors: ctx.errors };");
    assert.equal(afterClose.report.count, 1);
    assert.deepEqual(afterClose.report.labels, ["Bahçe 1"]);
    assert.deepEqual(afterClose.errors, []);
    await write([dayEvent(TOMORROW, "business_day_opened", now, { label: "yarın" })]);
    await waitFor("ctx.replaced.length === 2 && ctx.sync.plan.kind === 'open'", "no rollover after the opening");
    const afterOpen = await peer.call("await ctx.sync.whenSettled(); return { plan: ctx.sync.plan, replaced: ctx.replaced.length, report: ctx.sync.discardedUnsent() };");
    assert.equal(afterOpen.plan.dayId, TOMORROW);
    assert.equal(afterOpen.replaced, 2);
    assert.equal(afterOpen.report.count, 0);
  });

  it("a satellite's data session attaches with its day, and a close on the primary ends its read model's day", async () => {
    const attached = await peer.call(`
      const noBackups = { write: async () => undefined, read: async () => "", exists: async () => false };
      ctx.layer = lib.createLocalDataLayer({
        deviceId: "device-sat-day",
        openRegistry: (identity) => lib.openRegistry(identity, { pouch: lib.MemoryPouch, adapter: "memory", prefix: "sess_" }),
        now: () => new Date().toISOString(),
        backups: null,
        openRemote: (t) => lib.openHubRemote(t.baseUrl, t.pairingKey),
        readAuthority: ctx.readAuthority,
        bootstrap: (registry, request) => lib.bootstrapFromMaster(registry, noBackups, request),
        project: lib.projectChanges,
        watchConflicts: null,
      });
      await ctx.layer.attach({ role: "secondary", baseUrl: "http://198.18.0.1:5984", pairingKey: ctx.pairingKey });
      const rm = ctx.layer.readModelLayer;
      return { status: ctx.layer.status(), day: rm.businessDayState().get(), tables: rm.cache("tables").get().map((d) => d.name), events: rm.cache("business_day_events").get().map((d) => d._id) };
    `);
    assert.equal(attached.status.attached, true);
    assert.equal(attached.day.status, "open");
    assert.equal(attached.day.currentBusinessDayId, TOMORROW);
    assert.deepEqual(attached.tables, ["Bahçe 1"]);
    assert.deepEqual(attached.events, [TOMORROW]);
    await write([dayEvent("business-day-event:e2e-day-next-close", "business_day_closed", now + 60_000, { targetOpenEventId: TOMORROW, openCheckCount: 0 })]);
    // The daily database of a closed day pulls only the next opening, so the day reads as not open.
    const day = await peer.call(`
      // The day's state turns before the rollover's rebuild has emptied the day's events: wait for both.
      const deadline = Date.now() + 30000;
      const settled = () => {
        const rm = ctx.layer.readModelLayer;
        return rm && rm.businessDayState().get().status !== "open" && rm.status.perCollection.business_day_events === 0;
      };
      while (!settled()) {
        if (Date.now() > deadline) throw new Error("the satellite's read model never rolled over to the closed day");
        await new Promise((r) => setTimeout(r, 50));
      }
      const rm = ctx.layer.readModelLayer;
      const out = { day: rm.businessDayState().get(), events: rm.status.perCollection.business_day_events, tables: rm.cache("tables").get().length };
      await ctx.layer.detach();
      return out;
    `);
    assert.equal(day.day.currentBusinessDayId, null);
    assert.equal(day.events, 0);
    assert.equal(day.tables, 1);
  });

  it("an incomplete absorption names at most five ids and keeps the daily database", async () => {
    const got = await peer.call(`
      ctx.sync.cancel();
      await ctx.sync.stopped();
      await ctx.registry.daily.bulkDocs(Array.from({ length: 7 }, (_, i) => ({ _id: "e2e-local-" + i })));
      const master = ctx.registry.master;
      const bulk = master.bulkDocs.bind(master);
      master.bulkDocs = async (req, opts) => {
        const res = await bulk({ ...req, docs: [] }, opts);
        return [...res, ...req.docs.map((d) => ({ id: d._id, error: "forbidden", name: "forbidden", reason: "hayır", status: 403 }))];
      };
      const e = await lib.absorbDailyDatabase(ctx.registry).catch((x) => x);
      master.bulkDocs = bulk;
      if (!e.missingIds) throw e;
      return { name: e.name, message: e.message, missing: e.missingIds.length, kept: ctx.registry.daily !== null, daily: (await ctx.ids(ctx.registry.daily)).length };
    `);
    assert.equal(got.name, "DailyAbsorptionIncompleteError");
    assert.ok(got.missing >= 7);
    assert.match(got.message, new RegExp(`^Devralma aktarımında günlük veritabanından ${got.missing} kayıt ana depoya aktarılamadı \\(doc_write_failures=\\d+\\): ([^,]+, ){4}[^,]+$`));
    assert.equal(got.kept, true);
    assert.equal(got.daily, got.missing);
  });
});
