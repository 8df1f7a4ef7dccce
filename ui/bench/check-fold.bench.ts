// Folding a business day's check events, beside parsing their JSON text: 200,000 events of 10,000 checks, each
// opened, given 16 lines, paid in two parts and closed. The events arrive shuffled across checks, as a
// replicated stream hands them over. Also the schema check of 10,000 of those events, with the jitless schemas
// the page's content-security policy requires: the bare schema, and the registry's typed validation by `db_name`
// that readers use, which must cost next to nothing beyond it.
import { reduceManyChecks } from "../src/domain/check/projection";
import { validateStored } from "../src/domain/documents/registry";
import { checkEventSchema, type CheckEvent } from "../src/domain/events/check-events";
import type { LooseEvent } from "../src/domain/events/upgrade";

const CHECKS = 10_000;
const LINES = 16;
const UNIT_PRICE = 2_500;

function checkEvents(c: number): CheckEvent[] {
  const checkId = `check-${c}`;
  let n = 0;
  const event = (eventType: CheckEvent["eventType"], payload: Record<string, unknown>): CheckEvent => {
    const op = `c${String(c).padStart(5, "0")}e${String(n).padStart(3, "0")}`;
    const second = n++;
    return {
      _id: `check-event:${op}`,
      _rev: "1-a",
      type: "check_event",
      db_name: "check_events",
      schemaVersion: 2,
      operationId: op,
      eventType,
      aggregateId: checkId,
      businessDayId: "bd-1",
      terminalId: "T1",
      actorId: "ali",
      tenantId: "tenant-1",
      locationId: "loc-1",
      currency: "TRY",
      channel: "table",
      occurredAt: `2026-03-31T20:${String(Math.floor(second / 60)).padStart(2, "0")}:${String(second % 60).padStart(2, "0")}.000Z`,
      payload,
    } as LooseEvent as CheckEvent;
  };
  const events = [event("ticket_opened", { tableId: `masa-${c % 40}`, ownerId: "ali", checkNo: `T-${c}` })];
  for (let l = 0; l < LINES; l++) {
    events.push(event("ticket_line_added", {
      lineId: `line-${l}`, productId: `p${l}`, productNameSnapshot: "Çay", unitPrice: UNIT_PRICE, quantity: 1, taxRate: 10,
    }));
  }
  const half = (LINES * UNIT_PRICE) / 2;
  for (const id of ["pay-1", "pay-2"]) events.push(event("payment_recorded", { paymentId: id, method: "cash", amount: half, discount: 0 }));
  events.push(event("ticket_closed", { expectedTotal: LINES * UNIT_PRICE, recordedPaymentTotal: LINES * UNIT_PRICE }));
  return events;
}

// A fixed shuffle (xorshift), so every run folds the same order.
function shuffled<T>(items: T[]): T[] {
  let s = 20260331;
  for (let i = items.length - 1; i > 0; i--) {
    s ^= s << 13;
    s ^= s >>> 17;
    s ^= s << 5;
    const j = (s >>> 0) % (i + 1);
    [items[i], items[j]] = [items[j]!, items[i]!];
  }
  return items;
}

function timed(work: () => void): number {
  const start = performance.now();
  work();
  return (performance.now() - start) * 1e6;
}

/** Figure name and nanoseconds for each batch, medians of `rounds` interleaved runs. */
export async function run(rounds = 3): Promise<[string, number][]> {
  const events = shuffled(Array.from({ length: CHECKS }, (_, c) => checkEvents(c)).flat());
  const text = JSON.stringify(events);
  const sample = events.slice(0, CHECKS);
  const fold: number[] = [];
  const parse: number[] = [];
  const validate: number[] = [];
  const typed: number[] = [];
  for (let r = 0; r < rounds; r++) {
    fold.push(timed(() => {
      const checks = reduceManyChecks(events);
      const wrong = checks.filter((p) => p.status !== "closed" || p.anomalyCodes.length > 0 || p.lines.length !== LINES);
      if (checks.length !== CHECKS || wrong.length > 0) throw new Error(`the fold gave ${wrong.length} wrong checks`);
    }));
    parse.push(timed(() => {
      if ((JSON.parse(text) as unknown[]).length !== events.length) throw new Error("the text did not parse whole");
    }));
    // The two validations run over the same events in chunks of 1,000, taking turns to go first, so that a
    // collection or a burst of load on the shared cores falls on both alike.
    let bareNs = 0;
    let typedNs = 0;
    for (let from = 0, turn = r; from < sample.length; from += 1_000, turn++) {
      const chunk = sample.slice(from, from + 1_000);
      const bare = () => timed(() => {
        let kept = 0;
        for (const e of chunk) if (checkEventSchema.safeParse(e).success) kept++;
        if (kept !== chunk.length) throw new Error(`${chunk.length - kept} events failed their schema`);
      });
      const byName = () => timed(() => {
        let kept = 0;
        for (const e of chunk) if (validateStored(e).db_name === "check_events") kept++;
        if (kept !== chunk.length) throw new Error("a typed validation gave another collection");
      });
      if (turn % 2 === 0) {
        bareNs += bare();
        typedNs += byName();
      } else {
        typedNs += byName();
        bareNs += bare();
      }
    }
    validate.push(bareNs);
    typed.push(typedNs);
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
  return [
    ["fold 200k check events of 10k checks", median(fold)],
    ["JSON.parse 200k check events of 10k checks", median(parse)],
    ["validate 10k check events jitless", median(validate)],
    ["validate 10k check events typed by db_name", median(typed)],
  ];
}
