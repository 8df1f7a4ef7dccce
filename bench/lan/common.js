// What the LAN bench's Node peers share: the PouchDB a satellite till runs (in-memory store, HTTP adapter,
// replication), a remote database that sends the terminal's key and counts its requests by kind, and small
// statistics.
'use strict';

const path = require('node:path');

const interop = path.resolve(__dirname, '../../tests/interop');
const PouchDB = require(path.join(interop, 'node_modules/pouchdb-core'))
                    .plugin(require(path.join(interop, 'node_modules/pouchdb-adapter-memory')))
                    .plugin(require(path.join(interop, 'node_modules/pouchdb-adapter-http')))
                    .plugin(require(path.join(interop, 'node_modules/pouchdb-replication')));

// The kind of a request as the server sees it: replication checkpoints are the `_local` documents.
function kind(url, method) {
    const at = new URL(url).pathname;
    if (at.includes('/_local/')) return 'checkpoint';
    for (const name of ['_changes', '_revs_diff', '_bulk_docs', '_bulk_get', '_all_docs']) {
        if (at.endsWith(`/${name}`)) return name;
    }
    return method === 'GET' && /\/alldata\/?$/.test(at) ? 'info' : 'other';
}

// A remote database with the pairing key on every request; `counts` gathers requests by kind.
function remote(url, key, counts = {}) {
    const fetch = (target, options) => {
        if (key) options.headers.set('X-Pairing-Key', key);
        // Connections are kept open between requests, as the register's browser keeps them (PouchDB's fetch in
        // Node asks for one per request otherwise; Node's own agent keeps them alive).
        options.headers.set('Connection', 'keep-alive');
        const name = kind(String(target), options.method || 'GET');
        counts[name] = (counts[name] || 0) + 1;
        return PouchDB.fetch(target, options);
    };
    return new PouchDB(url, {skip_setup: true, fetch});
}

function memory(name) { return new PouchDB(name, {adapter: 'memory'}); }

function percentile(values, p) {
    if (!values.length) return null;
    const sorted = [...values].sort((a, b) => a - b);
    return sorted[Math.min(sorted.length - 1, Math.ceil((p / 100) * sorted.length) - 1)];
}

// About 500 bytes, as a satellite's order line is.
function lineBody(n) {
    const doc = {type: 'order_line', line: n, tenantId: 'T1', note: ''};
    doc.note = 'x'.repeat(Math.max(0, 500 - JSON.stringify(doc).length));
    return doc;
}

module.exports = {
    PouchDB,
    remote,
    memory,
    percentile,
    lineBody
};
