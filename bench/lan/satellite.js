// node satellite.js URL KEY NAME: a satellite till as the front end runs one (ui/src/data/day-plan/
// satellite-live-sync.ts, ui/src/infrastructure/pouchdb/local-database/live-sync.ts): two in-memory PouchDBs, the
// master and the day's database, each in live two-way sync with the primary's `alldata` under the register's
// options (batches of 500, heartbeat 2.5 s, no timeout, design documents never pushed, the pull filtered by the
// register's selectors), each replication keeping its checkpoints; beside them a live `_changes` feed of the
// primary with the documents, on which the satellite notes each kitchen ticket's arrival. It writes a check of ten
// events (an opening and nine lines, each line naming the order's line count) into the day's database every
// SATELLITE_EVERY_MS (default 5000) for SATELLITE_MS (default 60000), and SATELLITE_DROPS times (default 1, at
// random moments of the run's middle half) its connections drop, as a register's Wi-Fi does: the requests under way
// fail and the syncs retry with the register's back-off on new connections. The events have the shapes a register writes (schema
// version 2), so a register beside them takes them in; each carries the time it was written (`occurredAt`, to the
// millisecond), which the primary's watcher reads, and each line's name holds its order ("U<name>-<n>L<i>").
// Prints one JSON line at the end: the requests it sent by kind, the checks it wrote, the drops, and the kitchen
// tickets' times from their `placedAt` to their arrival on its feed (those placed while the feed was down after a
// drop only counted, in `afterDrop`).
//   SATELLITE_DAY     the open business day (default business-day-event:bench-day)
//   SATELLITE_OPENED  its opening time (default 2026-12-17T08:00:00.000Z, as bench/server_lan seeds it)
//   SATELLITE_LINES   a JSON list of the order's nine lines ({productId, name, unitPrice, taxRate}), the products
//                     a register beside it orders (default: products of no menu, printed by the first printer)
'use strict';

const http = require('node:http');
const {remote, memory} = require('./common');

const LINES = 9;
const LINES_GIVEN = process.env.SATELLITE_LINES ? JSON.parse(process.env.SATELLITE_LINES) : null;
const DAY = process.env.SATELLITE_DAY || 'business-day-event:bench-day';
const OPENED = process.env.SATELLITE_OPENED || '2026-12-17T08:00:00.000Z';

// The register's pull selectors (ui/src/data/day-plan/plan.ts): the persistent collections into the master, the
// open day's documents into the day's database.
const PERSISTENT_PULL_COLLECTIONS = [
    'tables', 'floors', 'categories', 'sub_cats', 'occations', 'products', 'menu_catalog_overrides', 'recipes',
    'cashbox_categories', 'customers', 'credits', 'users', 'users_group', 'stocks', 'stocks_cat', 'warehouses',
    'reports', 'calls', 'settings', 'marketplace_presence', 'retail_stock_events',
];
const DAY_LINKED_COLLECTIONS = [
    'closed_checks', 'cashbox', 'logs', 'prints', 'receipts', 'orders', 'menu_payment_intents',
    'menu_staff_notifications', 'menu_receipts', 'kitchen_tickets', 'kitchen_events', 'menu_participants',
    'marketplace_events',
];
const DAY_MARGIN_MS = 300000;
const persistentSelector = {$or: [{db_name: {$in: PERSISTENT_PULL_COLLECTIONS}}, {db_name: {$exists: false}}]};
const daySelector = {
    $or: [
        {db_name: 'check_events', businessDayId: DAY},
        {db_name: 'business_day_events', _id: DAY},
        {db_name: 'business_day_events', 'payload.targetOpenEventId': DAY},
        {db_name: {$in: DAY_LINKED_COLLECTIONS}, createdAt: {$gte: new Date(Date.parse(OPENED) - DAY_MARGIN_MS).toISOString()}},
        {db_name: 'checks'},
    ],
};

// The register's back-off (ui/src/infrastructure/pouchdb/local-database/backoff.ts).
function nextBackoff(previousMs) {
    const t = Math.min(30000, Math.max(1000, 2 * previousMs));
    return t / 2 + Math.random() * (t / 2);
}

const notDesignDoc = (doc) => !String(doc._id || '').startsWith('_design/');

function liveSync(local, db, selector) {
    return local.sync(db, {
        live: true,
        retry: true,
        batch_size: 500,
        batches_limit: 50,
        timeout: false,
        heartbeat: 2500,
        back_off_function: nextBackoff,
        push: {filter: notDesignDoc},
        pull: {selector},
    });
}

function event(name, n, op, type, payload, at) {
    return {
        _id: `check-event:${name}-${n}-${op}`,
        actorId: 'staff-1',
        aggregateId: `check-${name}-${n}`,
        businessDayId: DAY,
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

// Every open connection of this process goes, as when the register's network drops: a request under way fails.
function dropConnections() {
    const agent = http.globalAgent;
    for (const group of [agent.sockets, agent.freeSockets]) {
        for (const sockets of Object.values(group)) for (const socket of sockets) socket.destroy();
    }
}

// A page logs a rejection nobody awaited and goes on; so does this register: PouchDB leaves a request of its own
// set-up unawaited when a drop fails it, and its syncs retry.
let unawaited = 0;
process.on('unhandledRejection', () => { unawaited += 1; });

async function main() {
    const [url, key, name] = process.argv.slice(2);
    const every = Number(process.env.SATELLITE_EVERY_MS || 5000);
    const duration = Number(process.env.SATELLITE_MS || 60000);
    const dropCount = Number(process.env.SATELLITE_DROPS ?? 1);
    const counts = {};
    const db = remote(url, key, counts);
    const master = memory(`satellite-${name}-master`);
    const daily = memory(`satellite-${name}-daily`);
    const syncs = [liveSync(master, db, persistentSelector), liveSync(daily, db, daySelector)];
    let failures = 0;
    for (const sync of syncs) {
        sync.on('change', (info) => {
            if (info.direction === 'push') failures += info.change.doc_write_failures || 0;
        });
    }
    // The live feed of the primary with the documents, taken up again from where it stood after a drop.
    // A ticket placed before the feed was up again after a drop waited for the register's back-off, not for the
    // primary: those are counted apart.
    const tickets = [];
    let afterDrop = 0;
    let feed = null;
    let feedErrors = 0;
    let feedDelay = 0;
    let stopped = false;
    const follow = (since) => {
        let at = since;
        const up = Date.now();
        feed = db.changes({live: true, since, include_docs: true, heartbeat: 2500, timeout: false});
        feed.on('change', (row) => {
            feedDelay = 0;
            at = row.seq;
            if (!row.id.startsWith('kitchen-ticket:') || !row.doc || !row.doc.placedAt) return;
            const placed = Date.parse(row.doc.placedAt);
            if (placed < up) afterDrop += 1;
            else tickets.push(Date.now() - placed);
        });
        feed.on('error', () => {
            feedErrors += 1;
            feedDelay = nextBackoff(feedDelay);
            if (!stopped) setTimeout(() => follow(at), feedDelay);
        });
    };
    follow((await db.info()).update_seq);
    let drops = 0;
    const droppers = [];
    for (let i = 0; i < dropCount; i += 1) {
        const at = duration / 4 + Math.random() * (duration / 2);
        droppers.push(setTimeout(() => { drops += 1; dropConnections(); }, at));
    }
    let written = 0;
    const started = Date.now();
    // Spread the satellites over the interval rather than all writing at once.
    await new Promise((resolve) => setTimeout(resolve, Math.random() * every));
    while (Date.now() - started < duration) {
        await daily.bulkDocs(check(name, written));
        written += 1;
        await new Promise((resolve) => setTimeout(resolve, every));
    }
    for (const dropper of droppers) clearTimeout(dropper);
    // The last check's replication before the syncs stop.
    await new Promise((resolve) => setTimeout(resolve, 2000));
    stopped = true;
    for (const sync of syncs) sync.cancel();
    feed.cancel();
    process.stdout.write(`${JSON.stringify({name, checks: written, failures, drops, feedErrors, unawaited, requests: counts, tickets, afterDrop})}\n`);
}

main().catch((error) => {
    process.stderr.write(`satellite: ${error.stack || error}\n`);
    process.exit(1);
});
