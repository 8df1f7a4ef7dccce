// The observer: one time-stamped log that every figure of the evening is read from. It follows the primary's
// `_changes` as one more registered terminal (paired like a satellite, over the LAN address) and takes the
// printers' job lines, so an event, a ticket and a slip each get the moment this machine saw them.
import { appendFileSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

export class SiteLog {
  constructor(file) {
    this.file = file;
    this.entries = [];
  }
  /** One line of the log: what was seen, when (ms since the epoch, this machine's clock). */
  stamp(kind, data) {
    const entry = { t: Date.now(), kind, ...data };
    this.entries.push(entry);
    appendFileSync(this.file, `${JSON.stringify(entry)}\n`);
    return entry;
  }
  of(kind, where = () => true) {
    return this.entries.filter((e) => e.kind === kind && where(e));
  }
}

/** What a change's document says about itself, kept small: enough to count events and time them. */
function summary(doc) {
  if (!doc) return {};
  const pick = ["type", "eventType", "terminalId", "aggregateId", "operationId", "occurredAt", "kitchenDeviceId", "status", "printer"];
  return Object.fromEntries(pick.filter((k) => doc[k] !== undefined).map((k) => [k, doc[k]]));
}

/**
 * Follows `${base}/alldata/_changes` under the pairing key from the given sequence on ("now": from the store's
 * sequence when it starts), stamping each change; the feed is read again where it stops (a hub that ends a feed,
 * or a link that drops). `stop()` ends it.
 */
export function followChanges(log, { base, pairingKey, since = "now" }) {
  let last = since;
  let stopped = false;
  const abort = new AbortController();
  const seen = new Set();
  const run = (async () => {
    while (!stopped) {
      try {
        // "now" is taken once, as a sequence: a feed read again after a drop must not skip what came meanwhile.
        if (last === "now") {
          const reply = await fetch(`${base}/alldata/_changes?since=now&limit=0`, { headers: { "X-Pairing-Key": pairingKey }, signal: abort.signal });
          if (!reply.ok) throw new Error(`the current sequence answered ${reply.status}`);
          last = (await reply.json()).last_seq;
        }
        const url = `${base}/alldata/_changes?feed=continuous&include_docs=true&heartbeat=5000&since=${encodeURIComponent(last)}`;
        const reply = await fetch(url, { headers: { "X-Pairing-Key": pairingKey }, signal: abort.signal });
        if (!reply.ok) {
          log.stamp("observer-refused", { status: reply.status });
          await new Promise((r) => setTimeout(r, 500));
          continue;
        }
        let buffer = "";
        for await (const chunk of reply.body) {
          buffer += Buffer.from(chunk).toString("utf8");
          let nl;
          while ((nl = buffer.indexOf("\n")) >= 0) {
            const line = buffer.slice(0, nl).trim();
            buffer = buffer.slice(nl + 1);
            if (!line) continue;
            const change = JSON.parse(line);
            if (change.last_seq !== undefined) continue;
            last = change.seq;
            const rev = change.changes?.[0]?.rev;
            // A feed read again from its last sequence may repeat the change it stopped at.
            if (seen.has(`${change.id} ${rev}`)) continue;
            seen.add(`${change.id} ${rev}`);
            log.stamp("change", { id: change.id, rev, deleted: change.deleted === true, ...summary(change.doc) });
          }
        }
      } catch (e) {
        if (stopped) break;
        log.stamp("observer-error", { error: String(e?.message ?? e) });
        await new Promise((r) => setTimeout(r, 500));
      }
    }
  })();
  return {
    async stop() {
      stopped = true;
      abort.abort();
      await run;
    },
  };
}

/** The jobs a capture printer kept, in order, as text (the bytes are ESC/POS; the names stay readable). */
export function printedJobs(dir) {
  return readdirSync(dir)
    .filter((f) => /^job-\d+\.bin$/.test(f))
    .sort((a, b) => Number(a.match(/\d+/)[0]) - Number(b.match(/\d+/)[0]))
    .map((f) => readFileSync(join(dir, f), "latin1"));
}

/** p-th percentile (0..100) of the values, nearest rank; null for none. */
export function percentile(values, p) {
  if (values.length === 0) return null;
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.max(0, Math.ceil((p / 100) * sorted.length) - 1))];
}
