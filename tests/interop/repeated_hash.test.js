// PouchDB replicating histories in which a revision hash repeats (1-a then 2-a). PouchDB sends such a revision
// with the history of the hash's first occurrence ({"_rev":"2-a","_revisions":{"start":1,"ids":["a"]}}); the
// server once refused it, and PouchDB then aborted the whole replication. The server must store what PouchDB's
// own store makes of the same replication.
'use strict';

const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');
const { Server, memory, fetchJson } = require('./server');
const { comparable, leaves } = require('./fixture');
const crypto = require('node:crypto');

function hash(text) {
  return crypto.createHash('md5').update(text).digest('hex');
}

const a = hash('a');
const b = hash('b');
const IDS = ['twice', 'thrice', 'plain'];

const server = new Server();
let source;
let reference;

before(async () => {
  await server.start();
  source = memory('repeat-source');
  await source.bulkDocs(
    [
      { _id: 'twice', _rev: `2-${a}`, _revisions: { start: 2, ids: [a, a] }, v: 'twice' },
      { _id: 'thrice', _rev: `3-${a}`, _revisions: { start: 3, ids: [a, b, a] }, v: 'thrice' },
    ],
    { new_edits: false },
  );
  await source.put({ _id: 'plain', v: 'plain' });
  const served = await source.get('twice', { revs: true });
  assert.deepEqual(served._revisions, { start: 1, ids: [a] }, 'PouchDB sends the shape under test');
  reference = memory('repeat-reference');
  const copied = await source.replicate.to(reference);
  assert.equal(copied.doc_write_failures, 0);
});

after(async () => {
  await server.close();
});

async function serverLeaves(id) {
  const reply = await fetchJson(`${server.url}/${id}?open_revs=all&revs=true`, {
    headers: { Accept: 'application/json' },
  });
  assert.equal(reply.status, 200, `${id}: ${JSON.stringify(reply.body)}`);
  return reply.body;
}

test('a push of repeated-hash histories completes and stores what PouchDB stores', async () => {
  const pushed = await source.replicate.to(server.remote());
  assert.equal(pushed.ok, true);
  assert.equal(pushed.doc_write_failures, 0);
  for (const id of IDS) {
    const theirs = await reference.get(id, { open_revs: 'all', revs: true });
    assert.deepEqual(leaves(await serverLeaves(id)), leaves(theirs), id);
    const winner = await fetchJson(`${server.url}/${id}`);
    assert.equal(winner.status, 200, id);
    assert.deepEqual(comparable(winner.body), comparable(await reference.get(id)), id);
  }
  // Pushed again, the same revisions are sent and taken without a failure.
  const again = await source.replicate.to(server.remote());
  assert.equal(again.ok, true);
  assert.equal(again.doc_write_failures, 0);
});

test('a pull back from the server gives the same documents', async () => {
  const target = memory('repeat-target');
  const pulled = await target.replicate.from(server.remote());
  assert.equal(pulled.ok, true);
  assert.equal(pulled.doc_write_failures, 0);
  const options = { include_docs: true, conflicts: true };
  const [theirs, ours] = await Promise.all([reference.allDocs(options), target.allDocs(options)]);
  assert.deepEqual(ours.rows, theirs.rows);
});
