// node satellite.js URL KEY NAME: a satellite till as the front end runs one: an in-memory PouchDB in live sync
// (push and pull, retrying) with the primary's `alldata`, writing a check of ten events (an opening and nine
// lines, each line naming the order's line count) every SATELLITE_EVERY_MS (default 5000) for SATELLITE_MS
// (default 60000). Each event carries the time it was written (`payload.writtenAtMs`), which the primary's
// watcher reads. Prints one JSON line at the end: the requests it sent by kind and the checks it wrote.
//   SATELLITE_DAY  the open business day (default business-day-event:bench-day)
'use strict';

const {remote, memory} = require('./common');

const LINES = 9;

function event(name, n, op, type, payload) {
    return {
        _id: `check-event:${name}-${n}-${op}`,
        actorId: 'staff-1',
        aggregateId: `check-${name}-${n}`,
        businessDayId: process.env.SATELLITE_DAY || 'business-day-event:bench-day',
        db_name: 'check_events',
        eventType: type,
        occurredAt: new Date().toISOString(),
        operationId: `${name}-${n}-${op}`,
        payload,
        schemaVersion: 2,
        tenantId: 'T1',
        terminalId: name,
        type: 'check_event',
    };
}

function check(name, n) {
    const writtenAtMs = Date.now();
    const order = `${name}-${n}`;
    const docs = [event(name, n, 'open', 'ticket_opened', {tableId: `t-${name}`, writtenAtMs})];
    for (let i = 1; i <= LINES; i += 1) {
        docs.push(
            event(name, n, `line-${i}`, 'ticket_line_added', {
                lineId: `line-${order}-line-${i}`,
                orderLineCount: LINES,
                productNameSnapshot: `U${order}L${i}`,
                quantity: 1,
                writtenAtMs,
            }),
        );
    }
    return docs;
}

async function main() {
    const [url, key, name] = process.argv.slice(2);
    const every = Number(process.env.SATELLITE_EVERY_MS || 5000);
    const duration = Number(process.env.SATELLITE_MS || 60000);
    const counts = {};
    const local = memory(`satellite-${name}`);
    const sync = local.sync(remote(url, key, counts), {live: true, retry: true});
    let failures = 0;
    sync.on('change', (info) => {
        if (info.direction === 'push') failures += info.change.doc_write_failures || 0;
    });
    let written = 0;
    const started = Date.now();
    // Spread the satellites over the interval rather than all writing at once.
    await new Promise((resolve) => setTimeout(resolve, Math.random() * every));
    while (Date.now() - started < duration) {
        await local.bulkDocs(check(name, written));
        written += 1;
        await new Promise((resolve) => setTimeout(resolve, every));
    }
    // The last check's replication before the sync stops.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    sync.cancel();
    process.stdout.write(`${JSON.stringify({name, checks: written, failures, requests: counts})}\n`);
}

main().catch((error) => {
    process.stderr.write(`satellite: ${error.stack || error}\n`);
    process.exit(1);
});
