// node writes.js URL KEY: a satellite's keyed requests through PouchDB's HTTP adapter, one after another, as
// the till's replication and its direct reads make them: GETs of one document, PUTs of 500 B documents, and
// `_bulk_docs` of 100 such documents (10,000 in all). Prints "<figure>\t<nanoseconds per request>" lines.
//   WRITES_PUTS (default 2000), WRITES_GETS (default 2000), WRITES_BATCHES (default 100)
'use strict';

const {remote, lineBody} = require('./common');

async function timed(count, step) {
    const start = process.hrtime.bigint();
    for (let i = 0; i < count; i += 1) await step(i);
    return Number(process.hrtime.bigint() - start) / count;
}

async function main() {
    const [url, key] = process.argv.slice(2);
    const db = remote(url, key);
    const puts = Number(process.env.WRITES_PUTS || 2000);
    const gets = Number(process.env.WRITES_GETS || 2000);
    const batches = Number(process.env.WRITES_BATCHES || 100);
    const prefix = `w${process.pid}`;
    // Warm the connection and the store before anything is timed.
    await db.put({_id: `${prefix}-read`, ...lineBody(0)});
    for (let i = 0; i < 50; i += 1) await db.get(`${prefix}-read`);

    const put = await timed(puts, (i) => db.put({_id: `${prefix}-put-${i}`, ...lineBody(i)}));
    const bulk = await timed(batches, async (b) => {
        const docs = [];
        for (let i = 0; i < 100; i += 1) docs.push({_id: `${prefix}-bulk-${b}-${i}`, ...lineBody(i)});
        const results = await db.bulkDocs(docs);
        if (results.some((r) => r.error)) throw new Error(`a bulk write was refused: ${JSON.stringify(results[0])}`);
    });
    const get = await timed(gets, () => db.get(`${prefix}-read`));
    process.stdout.write(`PUT 500 B\t${put.toFixed(0)}\n`);
    process.stdout.write(`_bulk_docs 100 x 500 B\t${bulk.toFixed(0)}\n`);
    process.stdout.write(`keyed GET\t${get.toFixed(0)}\n`);
}

main().catch((error) => {
    process.stderr.write(
        `writes: ${error.status || ''} ${error.name || ''} ${error.reason || error.message || error}\n`);
    process.exit(1);
});
