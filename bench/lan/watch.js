// node watch.js URL KEY JOBS_DIR: the primary's side of the LAN bench, on its loopback with the till's key:
// follows `alldata`'s continuous `_changes` feed from now, notes when each satellite's check event and each
// kitchen ticket reaches it, and on SIGTERM prints one JSON line: satellite -> primary lag
// (the event's `writtenAtMs` to its arrival), ticket -> live feed (the ticket's `placedAt` to its arrival), and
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
            if (row.id.startsWith('check-event:') && doc.payload && doc.payload.writtenAtMs) {
                lags.push(now - doc.payload.writtenAtMs);
                writtenAt.set(doc.aggregateId.replace(/^check-/, ''), doc.payload.writtenAtMs);
            } else if (row.id.startsWith('kitchen-ticket:') && doc.placedAt) {
                tickets.push(now - Date.parse(doc.placedAt));
            }
        });
    });
    request.on('error', (error) => process.stderr.write(`watch: ${error}\n`));
    return request;
}

// A job's orders, by the line names the satellites gave ("U<order>L<i>"), with the file's time.
function printed() {
    const out = [];
    if (!jobs || !fs.existsSync(jobs)) return out;
    for (const file of fs.readdirSync(jobs)) {
        const full = path.join(jobs, file);
        const at = fs.statSync(full).mtimeMs;
        const text = fs.readFileSync(full, 'latin1');
        const orders = new Set([...text.matchAll(/U([A-Za-z0-9]+-\d+)L\d/g)].map((m) => m[1]));
        for (const order of orders)
            if (writtenAt.has(order)) out.push(at - writtenAt.get(order));
    }
    return out;
}

function finish() {
    const round = (v) => (v === null ? null : Math.round(v * 10) / 10);
    const print = printed();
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
