// The kitchen display's poll on the LAN: the gateway's listTickets of a 200-ticket reply (the request routine,
// JSON parse and the strict ticket schema, jitless as the page's policy requires), beside JSON.parse of the same
// text. Each figure is the time of 200 polls.
import { LanKitchenGateway } from "../kitchen/src/lan-gateway";

const TICKETS = 200;
const POLLS = 200;

function replyText(): string {
  const at = "2026-03-01T10:00:00.000Z";
  const tickets = Array.from({ length: TICKETS }, (_, t) => ({
    ticketId: `ticket-${t}`,
    checkId: `check-${t % 60}`,
    tableName: `Masa ${t % 40}`,
    source: t % 5 === 0 ? "QR" : "POS",
    owner: "Ayşe",
    printer: t % 2 === 0 ? "Izgara" : "Soğuk",
    placedAt: at,
    status: t % 3 === 0 ? "PREPARING" : "NEW",
    ...(t % 3 === 0 ? { statusAt: at } : {}),
    items: Array.from({ length: 4 }, (_, i) => ({
      lineId: `line-${t}-${i}`,
      name: "Mercimek çorbası",
      quantity: 1 + (i % 3),
      extras: i % 2 === 0 ? ["Limonlu"] : [],
      ...(i === 3 ? { note: "Acısız", voidedQuantity: 1 } : {}),
    })),
  }));
  return JSON.stringify({ tickets, serverTime: at });
}

// The best round of each: on a busy machine the others measure the neighbours.
const best = (xs: number[]) => Math.min(...xs);

export async function run(rounds = 9): Promise<[string, number][]> {
  const text = replyText();
  // The body arrives as bytes, as off the wire: the poll decodes them, the hub encoded them.
  const body = new TextEncoder().encode(text);
  // A reply without ETag: every poll parses and checks the whole text.
  const gateway = new LanKitchenGateway({
    baseUrl: "http://hub",
    getToken: () => "a".repeat(64),
    fetchImpl: async () => new Response(body, { status: 200 }),
  });
  const polls: number[] = [];
  const parses: number[] = [];
  for (let r = 0; r < rounds; r++) {
    let start = performance.now();
    for (let p = 0; p < POLLS; p++) {
      if ((await gateway.listTickets()).tickets.length !== TICKETS) throw new Error("the reply lost tickets");
    }
    polls.push((performance.now() - start) * 1e6);
    start = performance.now();
    for (let p = 0; p < POLLS; p++) {
      if ((JSON.parse(text) as { tickets: unknown[] }).tickets.length !== TICKETS) throw new Error("the text did not parse whole");
    }
    parses.push((performance.now() - start) * 1e6);
  }
  return [
    ["kitchen listTickets 200 tickets x200", best(polls)],
    ["JSON.parse kitchen 200 tickets x200", best(parses)],
  ];
}
