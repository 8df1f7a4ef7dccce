// Our replicator seen from the front end's library: the fixture reaches one server, our replicator pushes it
// into a second, and a PouchDB pull of the second equals the source, conflicts and attachments included.
'use strict';

const assert = require('node:assert/strict');
const { execFile } = require('node:child_process');
const path = require('node:path');
const { promisify } = require('node:util');
const { test, before, after } = require('node:test');
const { Server, memory } = require('./server');
const { fixture, comparable } = require('./fixture');

const REPLICATE_ONCE = process.env.REPLICATE_ONCE_BIN || path.resolve(__dirname, '../../build/bin/replicate_once');

const first = new Server();
const second = new Server();

before(async () => {
  await Promise.all([first.start(), second.start()]);
});

after(async () => {
  await Promise.all([first.close(), second.close()]);
});

async function replicateOnce(from, to) {
  const { stdout } = await promisify(execFile)(REPLICATE_ONCE, [from, to]);
  return JSON.parse(stdout);
}

test('what our replicator pushed pulls back equal to the source', async () => {
  const source = memory('ours-source');
  await fixture(source);
  const filled = await source.replicate.to(first.remote());
  assert.equal(filled.doc_write_failures, 0);

  const pass = await replicateOnce(first.url, second.url);
  assert.equal(pass.errors, 0);
  assert.equal(pass.doc_write_failures, 0);
  assert.ok(pass.docs_written > 0);

  const target = memory('ours-target');
  const pulled = await target.replicate.from(second.remote());
  assert.equal(pulled.doc_write_failures, 0);

  const options = { include_docs: true, conflicts: true, attachments: true, binary: false };
  const listed = (rows) => rows.map((row) => ({ ...row, doc: row.doc && comparable(row.doc) }));
  const [theirs, ours] = await Promise.all([source.allDocs(options), target.allDocs(options)]);
  assert.equal(ours.total_rows, theirs.total_rows);
  assert.deepEqual(listed(ours.rows), listed(theirs.rows));
  for (const row of theirs.rows.filter((r) => r.doc && r.doc._attachments)) {
    const mine = ours.rows.find((r) => r.id === row.id);
    for (const [name, a] of Object.entries(row.doc._attachments)) {
      assert.equal(mine.doc._attachments[name].data, a.data, `${row.id}/${name}`);
    }
  }

  const again = await replicateOnce(first.url, second.url);
  assert.equal(again.docs_written, 0);
});
