// One poll's handling on the kitchen board with 200 tickets: settling and applying the cook's local changes,
// spotting new tickets and grouping and ordering the cards, beside sorting the same 200 by placedAt alone.
// Each figure is the time of 1,000 polls.
import type { Ticket } from "../kitchen/src/schemas";
import {
  applyOptimistic,
  findNewTickets,
  groupTickets,
  type LocalChange,
  settleOptimistic,
} from "../kitchen/src/ticket-rules";

const TICKETS = 200;
const POLLS = 1_000;
const STATUSES = ["NEW", "NEW", "PREPARING", "READY", "CANCELLED"] as const;

function tickets(): Ticket[] {
  const base = Date.parse("2026-03-01T10:00:00.000Z");
  return Array.from({ length: TICKETS }, (_, t) => {
    const status = STATUSES[t % STATUSES.length] ?? "NEW";
    // Shuffled times, so neither figure sorts an ordered list.
    const placedAt = new Date(base + ((t * 7919) % TICKETS) * 45_000).toISOString();
    return {
      ticketId: `kitchen-ticket:check-${t}:Izgara`,
      checkId: `check-${t}`,
      tableName: `Masa ${t % 40}`,
      source: t % 5 === 0 ? "QR" : "POS",
      owner: "Ayşe",
      printer: "Izgara",
      items: [{ lineId: `line-${t}`, name: "Mercimek çorbası", quantity: 1 }],
      placedAt,
      status,
      ...(status === "READY" || status === "CANCELLED" ? { statusAt: new Date(base + t * 1_000).toISOString() } : {}),
    };
  });
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}

export async function run(rounds = 5): Promise<[string, number][]> {
  const list = tickets();
  // The first five are unknown; two of them are NEW.
  const known = new Set(list.slice(5).map((t) => t.ticketId));
  // Ten unconfirmed changes of NEW tickets, as a busy evening has them.
  const changes = new Map<string, LocalChange>(
    list
      .filter((t) => t.status === "NEW")
      .slice(0, 10)
      .map((t) => [t.ticketId, { status: "READY", at: "2026-03-01T12:00:00.000Z", settleAfterSeq: null }]),
  );
  const handled: number[] = [];
  const sorted: number[] = [];
  let sink = 0;
  for (let r = 0; r < rounds; r++) {
    let start = performance.now();
    for (let p = 0; p < POLLS; p++) {
      const kept = settleOptimistic(list, changes, p);
      const groups = groupTickets(applyOptimistic(list, kept));
      sink += groups.pending.length + groups.ready.length + findNewTickets(list, known).length;
    }
    handled.push((performance.now() - start) * 1e6);
    start = performance.now();
    for (let p = 0; p < POLLS; p++) {
      sink += [...list].sort((a, b) => (a.placedAt < b.placedAt ? -1 : a.placedAt > b.placedAt ? 1 : 0)).length;
    }
    sorted.push((performance.now() - start) * 1e6);
  }
  if (sink !== rounds * POLLS * (2 * TICKETS + 2)) throw new Error("a poll lost tickets");
  return [
    ["kitchen board poll of 200 tickets x1000", median(handled)],
    ["sort 200 kitchen tickets by placedAt x1000", median(sorted)],
  ];
}
