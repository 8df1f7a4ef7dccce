// PouchDB, the front end's own database library, replicating with `dorvikdb serve`: a push of conflicted,
// deleted and attachment-carrying documents whose revision trees must arrive whole, a pull into a fresh store,
// and checkpoints that make a rerun read nothing, also after the server restarts.
'use strict';

const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');
const { Server, memory, fetchJson } = require('./server');
const { COUNT, id, fixture, comparable, leaves } = require('./fixture');

const server = new Server();
let source;

before(async () => {
  await server.start();
  source = memory('source');
  await fixture(source);
  const pushed = await source.replicate.to(server.remote());
  assert.equal(pushed.ok, true);
  assert.equal(pushed.doc_write_failures, 0);
});

after(async () => {
  await server.close();
});

test('every pushed revision tree reads back as PouchDB holds it', async () => {
  for (let i = 0; i < COUNT; i += 1) {
    const url = `${server.url}/${id(i)}`;
    const theirs = await source.get(id(i), { open_revs: 'all', revs: true });
    const ours = await fetchJson(`${url}?open_revs=all&revs=true`, { headers: { Accept: 'application/json' } });
    assert.equal(ours.status, 200, `${id(i)}: ${JSON.stringify(ours.body)}`);
    assert.deepEqual(leaves(ours.body), leaves(theirs), id(i));

    const deleted = i % 11 === 0 && (i % 7 !== 0 || i % 77 === 0);
    const winner = await fetchJson(`${url}?conflicts=true`);
    if (deleted) {
      assert.equal(winner.status, 404, id(i));
      continue;
    }
    const expected = await source.get(id(i), { conflicts: true });
    assert.equal(winner.status, 200, id(i));
    assert.equal(winner.body._rev, expected._rev, id(i));
    assert.deepEqual(winner.body._conflicts, expected._conflicts, id(i));
  }
});

test('a pull into a fresh store lists what the source lists; reruns read nothing, also after a restart', async () => {
  const target = memory('target');
  const pulled = await target.replicate.from(server.remote());
  assert.equal(pulled.ok, true);
  assert.equal(pulled.doc_write_failures, 0);

  const options = { include_docs: true, conflicts: true };
  const listed = (rows) => rows.map((row) => ({ ...row, doc: row.doc && comparable(row.doc) }));
  const [theirs, ours] = await Promise.all([source.allDocs(options), target.allDocs(options)]);
  assert.equal(ours.total_rows, theirs.total_rows);
  assert.deepEqual(listed(ours.rows), listed(theirs.rows));

  const again = await target.replicate.from(server.remote());
  assert.equal(again.docs_read, 0);
  await server.restart();
  const afterRestart = await target.replicate.from(server.remote());
  assert.equal(afterRestart.docs_read, 0);
});

test('a binary attachment comes back byte for byte', async () => {
  const theirs = await source.getAttachment(id(20), 'receipt.bin');
  const reply = await fetch(`${server.url}/${id(20)}/receipt.bin`);
  assert.equal(reply.status, 200);
  assert.ok(Buffer.from(await reply.arrayBuffer()).equals(theirs));
  assert.equal(reply.headers.get('content-type'), 'application/octet-stream');
});
