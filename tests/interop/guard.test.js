// The business-day guard seen from the front end's replication: a register that changed a stored event pushes
// it, and the server refuses that document alone, which PouchDB reports as denied.
'use strict';

const assert = require('node:assert/strict');
const fs = require('node:fs');
const path = require('node:path');
const { test, before, after } = require('node:test');
const { PouchDB, Server, memory, fetchJson } = require('./server');

const GUARD_BINARY = process.env.POS_GUARD_SERVE_BIN || path.resolve(__dirname, '../../build/bin/pos_guard_serve');
const PAIRING_KEY = 'interop-pairing-key';
const LAN = { 'X-Pairing-Key': PAIRING_KEY };
const MUTATION =
  'Immutable event mutasyonu reddedildi: mevcut içerikten farklı bir revizyon yazılamaz.';

let server;
let keyFile;

before(async () => {
  keyFile = path.join(fs.mkdtempSync(path.join(require('node:os').tmpdir(), 'tezgaro-key-')), 'key');
  fs.writeFileSync(keyFile, `${PAIRING_KEY}\n`);
  server = new Server({ binary: GUARD_BINARY, args: ['--tenant', 'T1', '--lan-key-file', keyFile] });
  await server.start();
});

after(async () => {
  await server.close();
  fs.rmSync(path.dirname(keyFile), { recursive: true, force: true });
});

test('a pushed rewrite of a business-day event is denied and the stored event stays', async () => {
  const opening = {
    _id: 'business-day-event:o1',
    db_name: 'business_day_events',
    eventType: 'business_day_opened',
    occurredAt: '2024-05-01T08:00:00Z',
    tenantId: 'T1',
  };
  const created = await fetchJson(server.url, {
    method: 'POST',
    headers: { 'Content-Type': 'application/json', ...LAN },
    body: JSON.stringify(opening),
  });
  assert.equal(created.status, 201, JSON.stringify(created.body));

  const local = memory('guard');
  const pulled = await PouchDB.replicate(server.remote(LAN), local);
  assert.equal(pulled.docs_written, 1);

  const stored = await local.get(opening._id);
  await local.put({ ...stored, occurredAt: '2024-05-01T07:00:00Z' });
  await local.put({ _id: 'order:1', tenantId: 'T1', total: 1250 });

  const denied = [];
  const push = PouchDB.replicate(local, server.remote(LAN));
  push.on('denied', (err) => denied.push(err));
  const pushed = await push;

  assert.equal(denied.length, 1, JSON.stringify(denied));
  assert.equal(denied[0].id, opening._id);
  assert.equal(denied[0].name, 'forbidden');
  assert.equal(denied[0].message, MUTATION);
  assert.equal(pushed.doc_write_failures, 1);
  assert.equal(pushed.docs_written, 1);

  const onServer = await fetchJson(`${server.url}/${encodeURIComponent(opening._id)}`, { headers: LAN });
  assert.equal(onServer.body.occurredAt, opening.occurredAt);
  assert.equal(onServer.body._rev, created.body.rev);
  assert.equal((await fetchJson(`${server.url}/order:1`, { headers: LAN })).status, 200);
});
