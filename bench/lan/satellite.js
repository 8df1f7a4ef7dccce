// node satellite.js URL KEY NAME: a satellite till as the front end runs one: an in-memory PouchDB in live sync
// (push and pull, retrying) with the primary's `alldata`, writing a check of ten events (an opening and nine
// lines, each line naming the order's line count) every SATELLITE_EVERY_MS (default 5000) for SATELLITE_MS
// (default 60000). The events have the shapes a register writes (schema version 2), so a register beside them
// takes them in; each carries the time it was written (`occurredAt`, to the millisecond), which the primary's
// watcher reads, and each line's name holds its order ("U<name>-<n>L<i>"). Prints one JSON line at the end: the
// requests it sent by kind and the checks it wrote.
//   SATELLITE_DAY    the open business day (default business-day-event:bench-day)
//   SATELLITE_LINES  a JSON list of the order's nine lines ({productId, name, unitPrice, taxRate}), the products
//                    a register beside it orders (default: products of no menu, printed by the first printer)
'use strict';

const {remote, memory} = require('./common');

const LINES = 9;

const LINES_GIVEN = process.env.SATELLITE_LINES ? JSON.parse(process.env.SATELLITE_LINES) : null;

function event(name, n, op, type, payload, at) {
    return {
        _id: `check-event:${name}-${n}-${op}`,
        actorId: 'staff-1',
        aggregateId: `check-${name}-${n}`,
        businessDayId: process.env.SATELLITE_DAY || 'business-day-event:bench-day',
        currency: 'TRY',
        db_name: 'check_events',
        eventType: type,
        locationId: 'T1',
        occurredAt: at,
        operationId: `${name}-${n}-${op}`,
        payload,
        schemaVersion: 2,
        tenantId: 'T1',
        terminalId: name,
        type: 'check_event',
        ...(type === 'ticket_opened' ? {channel: 'table'} : {}),
    };
}

function check(name, n) {
    const at = new Date().toISOString();
    const order = `${name}-${n}`;
    const docs = [event(name, n, 'open', 'ticket_opened', {tableId: `t-${name}`, ownerId: 'staff-1', checkNo: order}, at)];
    for (let i = 1; i <= LINES; i += 1) {
        const given = LINES_GIVEN && LINES_GIVEN[(i - 1) % LINES_GIVEN.length];
        const name_ = `U${order}L${i}`;
        docs.push(
            event(name, n, `line-${i}`, 'ticket_line_added', {
                lineId: `line-${order}-line-${i}`,
                productId: given ? given.productId : `bench-product-${i}`,
                productNameSnapshot: given ? `${name_} ${given.name}` : name_,
                unitPrice: given ? given.unitPrice : 1000,
                quantity: 1,
                taxRate: given ? given.taxRate : 10,
                orderLineCount: LINES,
            }, at),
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
