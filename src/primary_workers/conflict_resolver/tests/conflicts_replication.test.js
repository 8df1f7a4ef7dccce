// A report and a stock edited on both sides of a replication between the hub and a second server: after one
// pass of the hub's ConflictResolver and another replication, both servers hold one leaf of each with the merged
// counters and the union of the applied receipts.
'use strict';

const assert = require('node:assert/strict');
const path = require('node:path');
const { test } = require('node:test');

const interop = path.resolve(__dirname, '../../../../tests/interop');
const { PouchDB } = require(path.join(interop, 'server'));

const hub = new PouchDB(process.env.HUB_URL, {
  skip_setup: true,
  fetch: (target, options) => {
    options.headers.set('X-Pairing-Key', process.env.HUB_KEY);
    return PouchDB.fetch(target, options);
  },
});
const peer = new PouchDB(process.env.PEER_URL);

async function replicate(from, to) {
  const r = await from.replicate.to(to);
  assert.equal(r.doc_write_failures, 0, JSON.stringify(r));
}

async function edit(db, id, change) {
  const doc = await db.get(id);
  change(doc);
  await db.put(doc);
}

async function settled(db, id) {
  for (let i = 0; i < 300; i += 1) {
    const doc = await db.get(id, { conflicts: true });
    if (!doc._conflicts) return doc;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`${id} stays in conflict`);
}

async function liveLeaves(db, id) {
  const leaves = await db.get(id, { open_revs: 'all' });
  return leaves.filter((l) => l.ok && !l.ok._deleted).length;
}

test('a report and a stock merged on the hub reach the second server as one leaf', async () => {
  await hub.bulkDocs([
    { _id: 'business-day-event:day-0001', db_name: 'business_day_events', eventType: 'business_day_opened',
      occurredAt: '2026-12-17T08:00:00.000Z', tenantId: 'T1' },
    { _id: 'report:Store:gun', db_name: 'reports', type: 'Store', count: 10, amountKurus: 500 },
    { _id: 'stock-1', db_name: 'stocks', left_total: 10, total: 10.5, applied_receipts: ['r0'] },
  ]);
  await replicate(hub, peer);

  await edit(hub, 'report:Store:gun', (d) => { d.count = 12; d.amountKurus = 700; });
  await edit(peer, 'report:Store:gun', (d) => { d.count = 11; });
  await edit(hub, 'stock-1', (d) => { d.left_total = 7; d.total = 10.0; d.applied_receipts.push('ra'); });
  await edit(peer, 'stock-1', (d) => { d.left_total = 8; d.total = 9.25; d.applied_receipts.push('rb'); });
  await replicate(hub, peer);
  await replicate(peer, hub);

  const report = await settled(hub, 'report:Store:gun');
  const stock = await settled(hub, 'stock-1');
  await replicate(hub, peer);
  await replicate(peer, hub);

  for (const db of [hub, peer]) {
    const r = await db.get('report:Store:gun', { conflicts: true });
    assert.equal(r._conflicts, undefined);
    assert.equal(r._rev, report._rev);
    assert.equal(r.count, 13);
    assert.equal(r.amountKurus, 700);
    const s = await db.get('stock-1', { conflicts: true });
    assert.equal(s._conflicts, undefined);
    assert.equal(s._rev, stock._rev);
    assert.equal(s.left_total, 5);
    assert.equal(s.total, 8.75);
    assert.deepEqual([...s.applied_receipts].sort(), ['r0', 'ra', 'rb']);
    assert.equal(await liveLeaves(db, 'stock-1'), 1);
    assert.equal(await liveLeaves(db, 'report:Store:gun'), 1);
  }
});
