// PouchDB, as a satellite till runs it, replicating with the hub from a LAN address with a paired terminal's
// key: conflicts, deletions and attachments pass the LAN surface both ways, revision trees arrive whole, and an
// ordinary bulk deletion is refused.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const path = require('node:path');
const readline = require('node:readline');
const { test, before, after } = require('node:test');

const interop = path.resolve(__dirname, '../../../../tests/interop');
const { PouchDB, memory, fetchJson } = require(path.join(interop, 'server'));
const { COUNT, id, fixture, comparable, leaves } = require(path.join(interop, 'fixture'));

const KEY = 'paired-terminal-key-K';
const ADDRESS = '198.18.0.1';
let peer;
let url;

function remote() {
  const withKey = (target, options) => {
    options.headers.set('X-Pairing-Key', KEY);
    return PouchDB.fetch(target, options);
  };
  return new PouchDB(url, { skip_setup: true, fetch: withKey });
}

before(async () => {
  peer = spawn(process.env.HUB_PEER, [ADDRESS], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: peer.stdout });
  const base = await new Promise((resolve, reject) => {
    peer.once('exit', (code) => reject(new Error(`hub_peer ended with ${code}`)));
    lines.on('line', (line) => {
      const found = /^\[hub-peer\] (http:\/\/\S+)$/.exec(line);
      if (found) resolve(found[1]);
    });
  });
  url = `${base}/alldata`;
});

after(() => {
  peer.stdin.end();
});

test('a push and a pull with the key carry every revision tree whole', async () => {
  const source = memory('source');
  await fixture(source);
  const pushed = await source.replicate.to(remote());
  assert.equal(pushed.ok, true);
  assert.equal(pushed.doc_write_failures, 0);
  const headers = { 'X-Pairing-Key': KEY, Accept: 'application/json' };
  for (let i = 0; i < COUNT; i += 1) {
    const theirs = await source.get(id(i), { open_revs: 'all', revs: true });
    const ours = await fetchJson(`${url}/${id(i)}?open_revs=all&revs=true`, { headers });
    assert.equal(ours.status, 200, `${id(i)}: ${JSON.stringify(ours.body)}`);
    assert.deepEqual(leaves(ours.body), leaves(theirs), id(i));
  }

  const target = memory('target');
  const pulled = await target.replicate.from(remote());
  assert.equal(pulled.ok, true);
  assert.equal(pulled.doc_write_failures, 0);
  const options = { include_docs: true, conflicts: true, attachments: true };
  const listed = (rows) => rows.map((row) => ({ ...row, doc: row.doc && comparable(row.doc) }));
  const [theirs, ours] = await Promise.all([source.allDocs(options), target.allDocs(options)]);
  assert.deepEqual(listed(ours.rows), listed(theirs.rows));
});

test('an ordinary bulk deletion is refused and a keyless request never reaches the documents', async () => {
  const db = remote();
  const written = await db.put({ _id: 'to-keep', n: 1 });
  await assert.rejects(db.bulkDocs([{ _id: 'to-keep', _rev: written.rev, _deleted: true }]), (error) => {
    assert.equal(error.status, 403);
    assert.equal(error.reason, 'lan_surface_restricted: LAN uydusu doğrudan toplu silme (_bulk_docs) yapamaz.');
    return true;
  });
  assert.equal((await db.get('to-keep'))._rev, written.rev);
  assert.equal((await fetchJson(`${url}/to-keep`)).status, 401);
});
