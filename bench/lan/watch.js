// node watch.js URL KEY JOBS_DIR: the primary's side of the LAN bench, on its loopback with the till's key:
// follows `alldata`'s continuous `_changes` feed from now, notes when each satellite's check event and each
// kitchen ticket reaches it, and on SIGTERM prints one JSON line: satellite -> primary lag
// (the event's `occurredAt` to its arrival), ticket -> live feed (the ticket's `placedAt` to its arrival), and
// event -> printer bytes (a printed job naming an order's line, by the job file's time).
'use strict';

const fs = require('node:fs');
const path = require('node:path');
const readline = require('node:readline');
const http = require('node:http');
const {percentile} = require('./common');

const [url, key, jobs] = process.argv.slice(2);
const lags = [];
const tickets = [];
const writtenAt = new Map();  // order ("<satellite>-<n>") -> writtenAtMs
// WATCH_TRACE: a file for each check's road on the primary (its events' and tickets' arrivals), by check id.
const trace = process.env.WATCH_TRACE ? new Map() : null;
function traced(id) {
    if (!trace.has(id)) trace.set(id, {events: 0, tickets: 0});
    return trace.get(id);
}

function follow(since) {
    const target = new URL(`${url}/_changes?feed=continuous&include_docs=true&heartbeat=10000&since=${since}`);
    const request = http.get(target, {headers: {'X-Pairing-Key': key}}, (reply) => {
        const lines = readline.createInterface({input: reply});
        lines.on('line', (line) => {
            if (!line.trim()) return;
            const now = Date.now();
            let row;
            try {
                row = JSON.parse(line);
            } catch {
                return;
            }
            const doc = row.doc;
            if (!doc) return;
            if (trace && row.id.startsWith('check-event:') && doc.aggregateId) {
                const t = traced(doc.aggregateId);
                t.events += 1;
                t.firstEventAt ??= now;
                t.lastEventAt = now;
                t.terminalId = doc.terminalId;
                if (doc.eventType === 'ticket_opened') {
                    t.openedAt = Date.parse(doc.occurredAt);
                    t.tableId = doc.payload && doc.payload.tableId;
                }
            } else if (trace && row.id.startsWith('kitchen-ticket:') && doc.checkId) {
                const t = traced(doc.checkId);
                t.tickets += 1;
                t.placedAt = Math.max(t.placedAt ?? 0, Date.parse(doc.placedAt));
                t.ticketAt = now;
            }
            // A bench satellite's check ("check-<satellite>-<n>"), stamped when it was written.
            const ours = row.id.startsWith('check-event:') && /^check-s\d+-\d+$/.test(doc.aggregateId || '');
            if (ours) {
                const at = Date.parse(doc.occurredAt);
                lags.push(now - at);
                writtenAt.set(doc.aggregateId.replace(/^check-/, ''), at);
            } else if (row.id.startsWith('kitchen-ticket:') && doc.placedAt) {
                tickets.push(now - Date.parse(doc.placedAt));
            }
        });
    });
    request.on('error', (error) => process.stderr.write(`watch: ${error}\n`));
    return request;
}

// Each order's last printed byte, by the line names the satellites gave ("U<order>L<i>") and the job files'
// times, from its writing. A satellite's first order is its warm-up (its first live push, the hub's first read
// of its documents) and is left out, as the register pages leave out theirs.
function printed() {
    const last = new Map();
    if (!jobs || !fs.existsSync(jobs)) return [];
    for (const file of fs.readdirSync(jobs)) {
        const full = path.join(jobs, file);
        const at = fs.statSync(full).mtimeMs;
        const text = fs.readFileSync(full, 'latin1');
        for (const order of new Set([...text.matchAll(/U([A-Za-z0-9]+-\d+)L\d/g)].map((m) => m[1])))
            if (writtenAt.has(order)) last.set(order, Math.max(last.get(order) ?? 0, at));
    }
    const out = [];
    for (const [order, at] of last) {
        const t = trace && trace.get(`check-${order}`);
        if (t) t.slipAt = at;
        if (!order.endsWith('-0')) out.push(at - writtenAt.get(order));
    }
    return out;
}

function finish() {
    const round = (v) => (v === null ? null : Math.round(v * 10) / 10);
    const print = printed();
    if (trace) fs.writeFileSync(process.env.WATCH_TRACE, JSON.stringify(Object.fromEntries(trace)));
    process.stdout.write(
        `${JSON.stringify({
            events: lags.length,
            lag_p50_ms: round(percentile(lags, 50)),
            lag_p99_ms: round(percentile(lags, 99)),
            tickets: tickets.length,
            ticket_feed_p50_ms: round(percentile(tickets, 50)),
            ticket_feed_p99_ms: round(percentile(tickets, 99)),
            printed: print.length,
            printer_p50_ms: round(percentile(print, 50)),
            printer_p99_ms: round(percentile(print, 99)),
        })}\n`,
    );
    process.exit(0);
}

follow('now');
process.on('SIGTERM', finish);
