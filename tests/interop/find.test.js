// pouchdb-find against `dorvikdb serve`: an index is created, used by find and explain, listed and deleted.
'use strict';

const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');
const { Server } = require('./server');

const server = new Server();

before(async () => {
  await server.start();
});

after(async () => {
  await server.close();
});

test('createIndex, find, explain and deleteIndex', async () => {
  const db = server.remote();
  const docs = [];
  for (let i = 0; i < 20; i += 1) docs.push({ _id: `t-${i}`, type: i % 2 ? 'table' : 'order', seat: i });
  await db.bulkDocs(docs);

  const created = await db.createIndex({ index: { fields: ['type', 'seat'] }, name: 'by-type-seat', ddoc: 'by-type' });
  assert.equal(created.result, 'created');
  assert.equal((await db.createIndex({ index: { fields: ['type', 'seat'] }, name: 'by-type-seat', ddoc: 'by-type' })).result, 'exists');

  const query = { selector: { type: 'table', seat: { $gt: 10 } }, sort: [{ type: 'asc' }, { seat: 'asc' }] };
  const found = await db.find(query);
  assert.deepEqual(found.docs.map((doc) => doc.seat), [11, 13, 15, 17, 19]);

  const explained = await db.explain(query);
  assert.equal(explained.index.name, 'by-type-seat');
  assert.equal(explained.index.ddoc, '_design/by-type');

  const listed = await db.getIndexes();
  const index = listed.indexes.find((entry) => entry.name === 'by-type-seat');
  assert.ok(index, JSON.stringify(listed));
  assert.deepEqual(index.def.fields, [{ type: 'asc' }, { seat: 'asc' }]);

  assert.deepEqual(await db.deleteIndex(index), { ok: true });
  const after = await db.getIndexes();
  assert.equal(after.indexes.some((entry) => entry.name === 'by-type-seat'), false);
});
