// The documents the interop tests push: conflicts, deletions and binary attachments, made by PouchDB itself,
// and the forms in which two stores' answers are compared.
'use strict';

const crypto = require('node:crypto');

const COUNT = 500;

function id(i) {
  return `doc-${String(i).padStart(4, '0')}`;
}

// A hash PouchDB could have made: 32 lower-case hexadecimal digits.
function hash(text) {
  return crypto.createHash('md5').update(text).digest('hex');
}

// 500 documents: every 10th with a binary attachment; every 7th edited once and given a second branch from its
// first revision, written with new_edits:false (every 77th's branch is a deletion); every 11th deleted.
async function fixture(db) {
  const docs = [];
  for (let i = 0; i < COUNT; i += 1) {
    const doc = { _id: id(i), type: 'check-event', n: i, text: `satır ${i}` };
    if (i % 10 === 0) {
      const bytes = crypto.createHash('sha256').update(`bytes ${i}`).digest();
      doc._attachments = { 'receipt.bin': { content_type: 'application/octet-stream', data: bytes } };
    }
    docs.push(doc);
  }
  const written = await db.bulkDocs(docs);
  const edits = [];
  for (let i = 0; i < COUNT; i += 7) edits.push({ ...docs[i], _rev: written[i].rev, edited: true });
  await db.bulkDocs(edits);
  const branches = [];
  for (let i = 0; i < COUNT; i += 7) {
    const first = written[i].rev.split('-')[1];
    const second = hash(`branch ${i}`);
    branches.push({
      _id: id(i),
      _rev: `2-${second}`,
      _revisions: { start: 2, ids: [second, first] },
      n: -i,
      branch: true,
      _deleted: i % 77 === 0,
    });
  }
  await db.bulkDocs(branches, { new_edits: false });
  for (let i = 0; i < COUNT; i += 11) {
    const current = await db.get(id(i));
    await db.remove(current);
  }
}

function stubs(attachments) {
  if (!attachments) return undefined;
  const out = {};
  for (const [name, a] of Object.entries(attachments)) {
    out[name] = { content_type: a.content_type, digest: a.digest, length: a.length, revpos: a.revpos };
  }
  return out;
}

function comparable(doc) {
  const { _attachments, ...rest } = doc;
  const out = { ...rest };
  if (_attachments) out._attachments = stubs(_attachments);
  return out;
}

function key(row) {
  return row.ok ? row.ok._rev : `missing ${row.missing}`;
}

// Open revisions in one order, whatever order a store answers them in.
function leaves(rows) {
  return rows
    .map((row) => (row.ok ? { ok: comparable(row.ok) } : { missing: row.missing }))
    .sort((a, b) => key(a).localeCompare(key(b)));
}

module.exports = { COUNT, id, fixture, comparable, leaves };
