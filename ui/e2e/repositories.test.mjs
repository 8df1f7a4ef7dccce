// The event repositories over PouchDB in Node against the real hub (`--tenant store-1`): idempotent appends land
// once on the server, the business-day guard over the repository refuses a closed day, and documents and events of
// another store are refused by the server while ours are accepted.
import assert from "node:assert/strict";
import { rmSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { bundle } from "../scripts/bundle.mjs";
import { UI_ROOT } from "./harness.mjs";
import { hubdMissing, startHubd } from "./hubd.mjs";

const OPEN_1 = "business-day-event:day-e2e-open-1";
const at = (minute) => `2026-04-01T09:${String(minute).padStart(2, "0")}:00.000Z`;
const dayEvent = (op, eventType, payload, minute) => ({
  _id: `business-day-event:${op}`, type: "business_day_event", db_name: "business_day_events", schemaVersion: 1,
  operationId: op, terminalId: "T1", actorId: "ali", occurredAt: at(minute), eventType, payload,
});
const checkEvent = (op, eventType, payload, minute, extra = {}) => ({
  _id: `check-event:${op}`, type: "check_event", db_name: "check_events", schemaVersion: 2, operationId: op,
  eventType, aggregateId: "check-e2e-1", businessDayId: OPEN_1, terminalId: "T1", actorId: "ali",
  occurredAt: at(minute), payload, ...extra,
});
const line = (op, minute) =>
  checkEvent(op, "ticket_line_added", { lineId: op, productId: "p1", productNameSnapshot: "Çay", unitPrice: 2500, quantity: 1, taxRate: 10 }, minute);

describe("repositories", { skip: hubdMissing() ?? false }, () => {
  let hub;
  let lib;
  let m;
  let registry;
  let remote;
  const push = () => new Promise((resolve, reject) => registry.master.replicate.to(remote, {}).on("complete", resolve).on("error", reject));
  before(async () => {
    hub = await startHubd({ port: 0, args: ["--tenant", "store-1"] });
    lib = await bundle(join(UI_ROOT, "e2e", "fixtures", "repositories-entry.ts"), "repositories", { target: "node" });
    m = await import(lib);
    m.installPlatformRuntime(m.systemRuntime());
    registry = m.openRegistry({ deviceId: "device-e2e", tenantId: () => "store-1" }, { pouch: m.MemoryPouch, adapter: "memory", prefix: "e2e_" });
    remote = m.openHubRemote(hub.url, hub.secret);
  });
  after(async () => {
    await registry?.destroyAll();
    await hub?.close();
    if (lib) rmSync(dirname(lib), { recursive: true, force: true });
  });

  const scope = () => ({ tenantId: "org-1", locationId: "store-1" });

  it("four check events appended twice leave four rows on the server", async () => {
    const days = new m.BusinessDayEventRepository(registry, scope);
    await days.append(dayEvent("day-e2e-open-1", "business_day_opened", { label: "2026-04-01" }, 0));
    const checks = new m.CheckEventRepository(registry, scope);
    const batch = [
      checkEvent("chk-e2e-open", "ticket_opened", { tableId: "t1", ownerId: "ali", checkNo: "T-1" }, 1),
      line("chk-e2e-l1", 2), line("chk-e2e-l2", 3), line("chk-e2e-l3", 4),
    ];
    assert.deepEqual((await checks.appendBatch(batch)).map((r) => r.alreadyRecorded), [false, false, false, false]);
    assert.deepEqual((await checks.appendBatch(batch)).map((r) => r.alreadyRecorded), [true, true, true, true]);
    await push();
    const { rows } = await remote.allDocs({ startkey: "check-event:", endkey: "check-event:\ufff0" });
    assert.equal(rows.length, 4);
  });

  it("the guard over the repository refuses a payment into a closed day with the closed-day text", async () => {
    const days = new m.BusinessDayEventRepository(registry, scope);
    await days.append(dayEvent("day-e2e-close-1", "business_day_closed", { targetOpenEventId: OPEN_1, openCheckCount: 0 }, 10));
    await days.append(dayEvent("day-e2e-open-2", "business_day_opened", { label: "2026-04-02" }, 11));
    await push();
    const state = await days.resolveCurrentState();
    assert.equal(state.currentBusinessDayId, "business-day-event:day-e2e-open-2");
    const guarded = m.guardedCheckEventRepository(new m.CheckEventRepository(registry, scope), new m.BusinessDayLock(), async () => (await days.resolveCurrentState()).currentBusinessDayId);
    const payment = checkEvent("chk-e2e-pay", "payment_recorded", { paymentId: "pay-1", method: "cash", amount: 10000, discount: 0 }, 12, {
      tenantId: "org-1", locationId: "store-1", currency: "TRY",
    });
    await assert.rejects(guarded.append(payment), { message: m.BUSINESS_DAY_TEXTS.otherDay });
  });

  it("a document or an event of another store is refused with tenant_mismatch; ours are accepted", async () => {
    const meta = { schemaVersion: 1, createdAt: at(20), updatedAt: at(20), deviceId: "device-e2e" };
    const table = (id, tenantId) => ({ _id: id, db_name: "floors", type: "floor", name: "Salon", description: "", status: 1, timestamp: 1, special: 0, conditions: { air: true, cigarate: false, reservation: false, music: true, events: false }, ...meta, tenantId });
    await assert.rejects(remote.put(table("floor-e2e-2", "store-2")), (e) => /^tenant_mismatch: /.test(String(e.reason ?? e.message)));
    assert.equal((await remote.put(table("floor-e2e-1", "store-1"))).ok, true);
    const foreign = { ...dayEvent("day-e2e-foreign", "business_day_opened", { label: "x" }, 21), schemaVersion: 2, tenantId: "org-1", locationId: "store-2" };
    await assert.rejects(remote.put(foreign), (e) => /^tenant_mismatch: /.test(String(e.reason ?? e.message)));
  });
});
