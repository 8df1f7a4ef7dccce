// PouchDB's HTTP adapter on the bulk routes of `dorvikdb serve`: every leaf revision PouchDB made (conflicts,
// deletions, binary attachments) written with new_edits:false, then asked back through revsDiff, bulkGet and
// allDocs, which must answer as PouchDB's own store does.
'use strict';

const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');
const { Server, memory } = require('./server');
const { COUNT, id, fixture, leaves } = require('./fixture');

const server = new Server();
let source;
let remote;
// Every leaf of every document, as PouchDB holds it: id -> [{ ok: doc }], with attachment data and with stubs.
const leafDocs = new Map();
const leafStubs = new Map();

before(async () => {
  await server.start();
  source = memory('bulk-source');
  await fixture(source);
  remote = server.remote();
  for (let i = 0; i < COUNT; i += 1) {
    leafDocs.set(id(i), await source.get(id(i), { open_revs: 'all', revs: true, attachments: true }));
    leafStubs.set(id(i), await source.get(id(i), { open_revs: 'all', revs: true }));
  }
});

after(async () => {
  await server.close();
});

test('replicated leaves are written with no failure rows', async () => {
  const docs = [...leafDocs.values()].flatMap((rows) => rows.map((row) => row.ok));
  const answer = await remote.bulkDocs(docs, { new_edits: false });
  assert.deepEqual(answer, []);
});

test('revsDiff finds nothing missing, and lower-cases what it lacks', async () => {
  const request = {};
  for (const [docId, rows] of leafDocs) request[docId] = rows.map((row) => row.ok._rev);
  assert.deepEqual(await remote.revsDiff(request), {});
  const unknown = `9-${'AB'.repeat(16)}`;
  assert.deepEqual(await remote.revsDiff({ [id(1)]: [unknown] }), {
    [id(1)]: { missing: [unknown.toLowerCase()], possible_ancestors: [leafDocs.get(id(1))[0].ok._rev] },
  });
});

test('bulkGet gives every leaf back with its history and attachment bytes', async () => {
  const docs = [];
  for (const [docId, rows] of leafDocs) for (const row of rows) docs.push({ id: docId, rev: row.ok._rev });
  docs.push({ id: 'never-written' });
  const answer = await remote.bulkGet({ docs, revs: true, attachments: true });
  assert.equal(answer.results.length, docs.length);
  const missing = answer.results.pop();
  assert.equal(missing.docs[0].error.error, 'not_found');
  const byId = new Map();
  for (const result of answer.results) {
    assert.equal(result.docs.length, 1, result.id);
    byId.set(result.id, [...(byId.get(result.id) || []), result.docs[0]]);
  }
  // Revision -> { history, attachment name -> base64 bytes }.
  const contents = (list) =>
    Object.fromEntries(
      list.map((row) => [
        row.ok._rev,
        { revisions: row.ok._revisions, data: Object.entries(row.ok._attachments || {}).map(([n, a]) => [n, a.data]) },
      ]),
    );
  for (const [docId, rows] of leafDocs) {
    assert.deepEqual(leaves(byId.get(docId)), leaves(leafStubs.get(docId)), docId);
    assert.deepEqual(contents(byId.get(docId)), contents(rows), docId);
  }
});

test('allDocs with bodies and conflicts lists what PouchDB lists', async () => {
  // The bodies carry their attachment stubs.
  const options = { include_docs: true, conflicts: true };
  const [theirs, ours] = await Promise.all([source.allDocs(options), remote.allDocs(options)]);
  assert.equal(ours.total_rows, theirs.total_rows);
  assert.deepEqual(ours.rows, theirs.rows);

  const keys = [id(3), id(11), 'never-written', id(0), id(3)];
  const [theirKeys, ourKeys] = await Promise.all([
    source.allDocs({ keys, include_docs: true }),
    remote.allDocs({ keys, include_docs: true }),
  ]);
  assert.deepEqual(ourKeys.rows, theirKeys.rows);

  const range = { startkey: id(100), endkey: id(50), descending: true, skip: 2, limit: 7 };
  const [theirRange, ourRange] = await Promise.all([source.allDocs(range), remote.allDocs(range)]);
  assert.deepEqual(ourRange.rows, theirRange.rows);
});

test('changes with bodies list the bodies and stubs PouchDB lists', async () => {
  const bodies = (feed) => new Map(feed.results.map((row) => [row.id, row.doc]));
  const [theirs, ours] = await Promise.all([
    source.changes({ include_docs: true, style: 'all_docs' }),
    remote.changes({ include_docs: true, style: 'all_docs' }),
  ]);
  assert.equal(ours.results.length, theirs.results.length);
  assert.deepEqual(bodies(ours), bodies(theirs));
});
