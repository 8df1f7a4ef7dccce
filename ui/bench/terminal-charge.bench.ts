// 1,000 card charges through the terminal charge (journal entry in the memory adapter, the shared day lock, the
// settings read), beside the driver's own charge of the same requests, both over the web transport against a
// loopback HTTP stand-in of the service that approves every order at once.
import { createServer, type Server } from "node:http";
import { PendingOperationStore } from "../src/data/outbox";
import { PaymentTerminalDriver, webInposTransport, type Fetch } from "../src/infrastructure/payment-terminal";
import { BusinessDayLock } from "../src/services/business-day";
import { TerminalCharge, TerminalSettings } from "../src/services/terminal-charge";
import { memoryDb } from "../src/testing/pouch-fixtures";
import { chargeRequest, ENABLED_SETTINGS } from "../src/testing/terminal-fixtures";

const CHARGES = 1_000;
const TURN = 100;
const HOSTS = ["api.inpos.example", "test-api.inpos.example"] as const;

async function timed(fn: () => Promise<unknown>): Promise<number> {
  const start = performance.now();
  await fn();
  return (performance.now() - start) * 1e6;
}

function loopbackService(): Promise<{ server: Server; port: number }> {
  let next = 0;
  const server = createServer((req, res) => {
    req.resume();
    req.on("end", () => {
      res.writeHead(200, { "content-type": "application/json" });
      if (req.url === "/api/login") return res.end('{"token":"tok-1"}');
      res.end(JSON.stringify({ id: `ord-${++next}`, status: "APPROVED", totalAmount: 280, receipt: { no: `R-${next}` } }));
    });
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve({ server, port: (server.address() as { port: number }).port })));
}

export async function run(rounds = 5): Promise<[string, number][]> {
  const { server, port } = await loopbackService();
  const fetchTo: Fetch = (url, init) => fetch(url.replace("https://api.inpos.example", `http://127.0.0.1:${port}`), init);
  const timers = { nowMs: () => Date.now(), after: (fn: () => void, ms: number) => ((h) => () => clearTimeout(h))(setTimeout(fn, ms)), every: () => () => undefined };
  const driver = new PaymentTerminalDriver(webInposTransport(fetchTo, HOSTS), timers);
  const config = { url: ENABLED_SETTINGS.url, email: ENABLED_SETTINGS.email, password: "S3cr3t!", vkn: ENABLED_SETTINGS.vkn };
  const device = { csn: "CSN-0001", matchId: "m-1" };
  let charged = Infinity;
  let alone = Infinity;
  try {
    for (let r = 0; r < rounds; r++) {
      const settings = new TerminalSettings({
        store: { value: async () => ENABLED_SETTINGS, change: async () => undefined },
        secure: { read: async () => "S3cr3t!", write: async () => true },
        driver,
        log: { warn: () => undefined },
      });
      const charge = new TerminalCharge({
        settings,
        driver,
        journal: new PendingOperationStore(memoryDb("bench-journal")),
        lock: new BusinessDayLock(),
        dayIsOpen: async () => true,
        nowIso: () => new Date().toISOString(),
        log: { warn: () => undefined },
      });
      // The two batches run in turns of 100, so that a change in the machine's load falls on both alike.
      let chargedRound = 0;
      let aloneRound = 0;
      for (let turn = 0; turn < CHARGES / TURN; turn++) {
        chargedRound += await timed(async () => {
          for (let i = turn * TURN; i < (turn + 1) * TURN; i++) {
            const result = await charge.charge(chargeRequest(`b${r}-${i}`));
            if (result.status !== "approved") throw new Error(JSON.stringify(result));
          }
        });
        aloneRound += await timed(async () => {
          for (let i = turn * TURN; i < (turn + 1) * TURN; i++) {
            const result = await driver.charge(config, device, chargeRequest(`d${r}-${i}`));
            if (result.status !== "approved") throw new Error(JSON.stringify(result));
          }
        });
      }
      charged = Math.min(charged, chargedRound);
      alone = Math.min(alone, aloneRound);
    }
  } finally {
    server.close();
  }
  return [
    ["terminalCharge.charge 1k over a loopback service", charged],
    ["driver charge 1k over a loopback service", alone],
  ];
}
