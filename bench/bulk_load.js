// The load of the bulk benchmark against one server: prints one JSON line of figures.
//   node bulk_load.js BASE_URL [bulk|sync]
//   node bulk_load.js --rows FILE   writes the bulk figure's documents, one a line
// BASE_URL names the database (http://127.0.0.1:PORT/alldata). Figures: bulk_docs (docs/s), all_docs and
// changes (requests/s and p99 ms over 10,000 documents), pull and push (docs/s and seconds, and the CPU seconds of
// the client's JavaScript thread, which no server can take off the run) of 5,000 documents, 1% of them with an
// attachment. A route the server lacks makes its figure null. `bulk` gives only the first three,
// `sync` only the pull and push, which expect an empty database: the pull must read its 5,000 and no others.
// BENCH_TRACE=1 also prints, after the pull and after the push, the replicator's requests by kind (count, time
// from request to the last reply byte, reply and request bytes), its batches and the client's CPU time on stderr.
'use strict';

const path = require('node:path');
const crypto = require('node:crypto');
const http = require('node:http');

const modules = path.resolve(__dirname, '../tests/interop/node_modules');
const load = (name) => require(path.join(modules, name));
const PouchDB = load('pouchdb-core')
  .plugin(load('pouchdb-adapter-memory'))
  .plugin(load('pouchdb-adapter-http'))
  .plugin(load('pouchdb-replication'));

const BULK_DOCS = 10_000;
const BATCH = 100;
const READ_REPEATS = Number(process.env.BENCH_READS || 20);
const SYNC_DOCS = 5_000;
const TRACE = Boolean(process.env.BENCH_TRACE);

// About 500 bytes of JSON, as a check event of the register is.
function bulkDoc(prefix, i) {
  const doc = {
    _id: `${prefix}-${String(i).padStart(6, '0')}`,
    db_name: 'checks',
    type: 'check-event',
    schemaVersion: 1,
    operationId: crypto.createHash('md5').update(`${prefix}${i}`).digest('hex'),
    eventType: 'ITEM_ADDED',
    aggregateId: `check-${i % 97}`,
    businessDayId: 'business-day-2026-12-17',
    terminalId: 'kasa-1',
    actorId: 'garson-3',
    occurredAt: '2026-12-17T12:00:00.000Z',
    payload: { itemId: `menu-${i % 40}`, name: 'Mercimek çorbası', quantity: 1 + (i % 3), unitPriceKurus: 12500 },
  };
  doc.note = 'x'.repeat(Math.max(0, 500 - JSON.stringify(doc).length - 10));
  return doc;
}

// The benchmark's own requests go one after another over one kept-alive connection, the body a Buffer with its
// length set: global fetch costs this client about twice as much a request (0.9 against 0.4 ms for a 50 KB
// POST the server refuses at once), which would be measured as the server's. Both servers are asked through the
// same client.
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });

function request(method, url, body, contentType = 'application/json') {
  return new Promise((resolve, reject) => {
    const headers = {};
    if (body !== undefined) {
      headers['Content-Type'] = contentType;
      headers['Content-Length'] = body.length;
    }
    const req = http.request(url, { method, agent, headers }, (reply) => {
      const chunks = [];
      reply.on('data', (chunk) => chunks.push(chunk));
      reply.on('end', () => resolve({ status: reply.statusCode, body: Buffer.concat(chunks) }));
      reply.on('error', reject);
    });
    req.on('error', reject);
    req.end(body);
  });
}

async function post(url, body) {
  const reply = await request('POST', url, Buffer.isBuffer(body) ? body : Buffer.from(body));
  if (reply.status >= 300) throw new Error(`${url}: ${reply.status} ${reply.body.toString().slice(0, 200)}`);
  return reply.body;
}

async function bulkDocs(base) {
  const batches = [];
  for (let b = 0; b < BULK_DOCS / BATCH; b += 1) {
    const docs = [];
    for (let i = 0; i < BATCH; i += 1) docs.push(bulkDoc('bulk', b * BATCH + i));
    batches.push(Buffer.from(JSON.stringify({ docs })));
  }
  if (TRACE) await clientCost(base, batches[0]);
  const started = performance.now();
  for (const body of batches) await post(`${base}/_bulk_docs`, body);
  return BULK_DOCS / ((performance.now() - started) / 1000);
}

// What one request costs this client: a batch's body posted as text, which the server refuses (415) at once.
async function clientCost(base, body) {
  const times = [];
  let status;
  for (let r = 0; r < 200; r += 1) {
    const started = performance.now();
    ({ status } = await request('POST', `${base}/_bulk_docs`, body, 'text/plain'));
    times.push(performance.now() - started);
  }
  times.sort((a, b) => a - b);
  const median = times[times.length >> 1].toFixed(3);
  console.error(`[bench] a ${body.length} B POST as text/plain (${status}): median ${median} ms over 200`);
}

function p99(times) {
  const sorted = [...times].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.ceil(sorted.length * 0.99) - 1)];
}

// Requests one after another on one connection: requests/s and the 99th percentile in ms.
async function repeatedGet(url, check) {
  const times = [];
  for (let r = 0; r < READ_REPEATS; r += 1) {
    const started = performance.now();
    const reply = await request('GET', url);
    const body = JSON.parse(reply.body);
    times.push(performance.now() - started);
    if (reply.status !== 200 || !check(body)) throw new Error(`${url}: ${reply.status}`);
  }
  const total = times.reduce((a, b) => a + b, 0);
  return { rate: READ_REPEATS / (total / 1000), p99: p99(times) };
}

function syncDocs(prefix) {
  const docs = [];
  for (let i = 0; i < SYNC_DOCS; i += 1) {
    const doc = bulkDoc(prefix, i);
    if (i % 100 === 0) {
      const bytes = crypto.createHash('sha512').update(`${prefix}${i}`).digest();
      const data = Buffer.concat(Array(32).fill(bytes)).toString('base64');
      doc._attachments = { 'receipt.bin': { content_type: 'application/octet-stream', data } };
    }
    docs.push(doc);
  }
  return docs;
}

function requestKind(method, url) {
  const { pathname, search } = new URL(url);
  if (pathname === '/') return `${method} /`;
  const [name, ...rest] = pathname.split('/').filter(Boolean).slice(1);
  if (name === undefined) return `${method} /{db}`;
  if (name === '_local') return `${method} _local`;
  if (name.startsWith('_')) return `${method} ${name}`;
  if (rest.length > 0) return `${method} attachment`;
  return `${method} document${search.includes('open_revs') ? ' open_revs' : ''}`;
}

// CPU seconds of this process's main thread, where JavaScript runs (Linux: utime and stime of its task, in ticks).
function mainThreadSeconds() {
  const stat = require('node:fs').readFileSync(`/proc/self/task/${process.pid}/stat`, 'utf8');
  const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

// The replicator's requests to the server, tallied by kind. Reading the reply here costs the client one copy
// of it, so traced figures are a little slower than plain ones.
class Trace {
  constructor() {
    this.reset();
  }

  reset() {
    this.kinds = new Map();
    this.batches = 0;
    this.cpu = process.cpuUsage();
  }

  fetch() {
    const nodeFetch = load('node-fetch');
    return async (url, options = {}) => {
      const started = performance.now();
      const reply = await nodeFetch(url, options);
      const body = await reply.buffer();
      const kind = requestKind(options.method || 'GET', String(url));
      const tally = this.kinds.get(kind) || { count: 0, ms: 0, replyBytes: 0, requestBytes: 0 };
      tally.count += 1;
      tally.ms += performance.now() - started;
      tally.replyBytes += body.length;
      tally.requestBytes += options.body ? Buffer.byteLength(options.body) : 0;
      this.kinds.set(kind, tally);
      const { status, statusText, headers } = reply;
      return new nodeFetch.Response(body, { status, statusText, headers });
    };
  }

  watch(replication) {
    replication.on('checkpoint', (event) => {
      if (event.start_next_batch !== undefined) this.batches += 1;
    });
    return replication;
  }

  // `main`: the JavaScript thread's CPU seconds over the run, as the figures give them.
  report(name, main) {
    const cpu = process.cpuUsage(this.cpu);
    const seconds = ((cpu.user + cpu.system) / 1e6).toFixed(2);
    console.error(`[bench] ${name}: ${this.batches} batches, client CPU ${seconds} s (all its threads), ${main.toFixed(2)} s (its JavaScript thread)`);
    for (const [kind, t] of [...this.kinds].sort()) {
      const count = String(t.count).padStart(4);
      const ms = t.ms.toFixed(0).padStart(6);
      const bytes = `reply ${t.replyBytes} B request ${t.requestBytes} B`;
      console.error(`[bench]   ${kind.padEnd(24)} ${count} requests ${ms} ms ${bytes}`);
    }
    this.reset();
  }
}

async function replication(base) {
  // The pull reads documents the server holds; they go in through _bulk_docs first.
  const seed = syncDocs('pull');
  for (let i = 0; i < seed.length; i += 500) {
    await post(`${base}/_bulk_docs`, JSON.stringify({ docs: seed.slice(i, i + 500) }));
  }
  const trace = TRACE ? new Trace() : null;
  const remote = new PouchDB(base, trace ? { skip_setup: true, fetch: trace.fetch() } : { skip_setup: true });
  const watched = (replication) => (trace ? trace.watch(replication) : replication);
  const target = new PouchDB(`pull-${process.pid}-${Date.now()}`, { adapter: 'memory' });
  if (trace) trace.reset();
  let clientFrom = mainThreadSeconds();
  let started = performance.now();
  const pulled = await watched(target.replicate.from(remote, { batch_size: 500 }));
  const pullSeconds = (performance.now() - started) / 1000;
  const pullClient = mainThreadSeconds() - clientFrom;
  if (trace) trace.report(`pull ${pullSeconds.toFixed(2)} s`, pullClient);
  if (!pulled.ok || pulled.docs_written !== SYNC_DOCS) throw new Error(`pull wrote ${pulled.docs_written}`);

  const source = new PouchDB(`push-${process.pid}-${Date.now()}`, { adapter: 'memory' });
  await source.bulkDocs(syncDocs('push'));
  if (trace) trace.reset();
  clientFrom = mainThreadSeconds();
  started = performance.now();
  const pushed = await watched(source.replicate.to(remote, { batch_size: 500 }));
  const pushSeconds = (performance.now() - started) / 1000;
  const pushClient = mainThreadSeconds() - clientFrom;
  if (trace) trace.report(`push ${pushSeconds.toFixed(2)} s`, pushClient);
  if (!pushed.ok || pushed.docs_written !== SYNC_DOCS) throw new Error(`push wrote ${pushed.docs_written}`);
  return {
    pull: { rate: SYNC_DOCS / pullSeconds, seconds: pullSeconds, client_seconds: pullClient },
    push: { rate: SYNC_DOCS / pushSeconds, seconds: pushSeconds, client_seconds: pushClient },
  };
}

// A failed step is reported as a missing figure, with the reason on stderr.
async function figure(name, step) {
  try {
    return await step();
  } catch (err) {
    console.error(`[bench] ${name}: ${err.message}`);
    return null;
  }
}

// The rows of the bulk figure, one JSON document a line, for the SQLite baseline.
function writeRows(file) {
  const lines = [];
  for (let i = 0; i < BULK_DOCS; i += 1) lines.push(JSON.stringify(bulkDoc('bulk', i)));
  require('node:fs').writeFileSync(file, lines.join('\n') + '\n');
}

async function main() {
  if (process.argv[2] === '--rows') {
    writeRows(process.argv[3]);
    return;
  }
  const [base, part = 'all'] = process.argv.slice(2);
  const out = {};
  if (part !== 'sync') {
    out.bulk_docs = await figure('bulk_docs', () => bulkDocs(base));
    out.all_docs = await figure('all_docs', () =>
      repeatedGet(`${base}/_all_docs?include_docs=true`, (body) => body.rows.length === BULK_DOCS),
    );
    out.changes = await figure('changes', () =>
      repeatedGet(`${base}/_changes?since=0`, (body) => body.results.length === BULK_DOCS),
    );
  }
  if (part !== 'bulk') {
    const synced = await figure('replication', () => replication(base));
    out.pull = synced && synced.pull;
    out.push = synced && synced.push;
  }
  agent.destroy();
  console.log(JSON.stringify(out));
}

main().catch((err) => {
  console.error(err);
  process.exit(1);
});
