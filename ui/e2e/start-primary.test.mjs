// The primary started from the page, its hub reached with the terminal secret, and the device clients on the
// real native side: printer bytes on a listening test printer, backup files in the data folder.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { cleanupBundle, launch, LogCollector, missingPrerequisite, NativeRunner, openPage, REPO_ROOT } from "./harness.mjs";

const FAKE_PRINTER = join(REPO_ROOT, "build", "bin", "tzg-fake-printer");
const missing = missingPrerequisite() ?? (existsSync(FAKE_PRINTER) ? null : `${FAKE_PRINTER} yok`);

function startPrinter(dir) {
  const child = spawn(FAKE_PRINTER, ["--host", "127.0.0.1", "--port", "0", "--dir", dir], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = createInterface({ input: child.stdout });
  const jobs = [];
  const port = new Promise((resolve) =>
    lines.on("line", (line) => {
      const [word, a] = line.split(" ");
      if (word === "listening") resolve(Number(a));
      if (word === "job") for (const w of jobs.splice(0)) w();
    }),
  );
  const nextJob = () => new Promise((resolve) => jobs.push(resolve));
  return { child, port, nextJob };
}

describe("start-primary", { skip: missing ?? false }, () => {
  let browser;
  let logs;
  let runner;
  let page;
  let context;
  before(async () => {
    browser = await launch();
    logs = new LogCollector();
    runner = new NativeRunner(logs);
    ({ context, page } = await openPage(browser, { runner, logs }));
  });
  after(async () => {
    await context?.close();
    await runner?.close();
    await browser?.close();
    cleanupBundle();
  });

  it("startPrimary with the LAN closed serves the hub on loopback to the terminal secret", async () => {
    const reply = await page.evaluate(async () => {
      const bridge = window.__spine.services.bridge;
      const info = await bridge.startPrimary({
        exposeLan: false,
        tenantId: "tenant-e2e",
        organizationId: "org-e2e",
        generation: 1,
        deviceId: window.__spine.services.deviceId,
      });
      return { info, secret: await bridge.getTerminalSecret() };
    });
    assert.deepEqual([reply.info.ip, reply.info.port, reply.info.lan_exposed], ["127.0.0.1", 5984, false]);
    const probe = await fetch("http://127.0.0.1:5984/", { headers: { "X-Pairing-Key": "x".repeat(64) } });
    assert.equal(probe.status, 401);
    // A page cannot read the allow-origin header itself; the browser's own view of the reply shows it.
    const granted = page.waitForResponse(
      (r) => r.url() === "http://127.0.0.1:5984/" && r.request().method() === "GET" && r.status() === 200,
    );
    const seen = await page.evaluate(async (secret) => {
      const ask = async (key) => {
        const r = await fetch("http://127.0.0.1:5984/", { headers: { "X-Pairing-Key": key } }).catch(() => null);
        return r?.status ?? null;
      };
      return { right: await ask(secret), wrong: await ask("x".repeat(64)) };
    }, reply.secret);
    assert.deepEqual(seen, { right: 200, wrong: 401 });
    assert.equal((await granted).headers()["access-control-allow-origin"], "http://tezgaro.localhost");
    logs.assertNoSecret([reply.secret]);
  });

  it("printers.send after setAllowlist delivers the exact bytes", async () => {
    const dir = mkdtempSync(join(tmpdir(), "tezgaro-e2e-printer-"));
    const printer = startPrinter(dir);
    try {
      const port = await printer.port;
      const job = printer.nextJob();
      const bytes = [0x1b, 0x40, 0x54, 0x65, 0x7a, 0x67, 0x61, 0x72, 0x6f, 0x0a, 0x00, 0xff, 0x1d, 0x56, 0x00];
      const count = await page.evaluate(
        async ([port, bytes]) => {
          const printers = window.__spine.devices.printers;
          const n = await printers.setAllowlist([`127.0.0.1:${port}`]);
          await printers.send("127.0.0.1", port, new Uint8Array(bytes));
          return n;
        },
        [port, bytes],
      );
      await job;
      assert.equal(count, 1);
      const [file] = readdirSync(dir);
      assert.deepEqual([...readFileSync(join(dir, file))], bytes);
    } finally {
      printer.child.kill("SIGTERM");
      rmSync(dir, { recursive: true, force: true });
    }
  });

  it("backups.write makes the sub-folder and refuses a name leading out", async () => {
    const result = await page.evaluate(async () => {
      const backups = window.__spine.devices.backups;
      await backups.write("days/1.json", '{"gün":1}');
      const refused = await backups.write("../x", "x").then(
        () => null,
        (e) => e.message,
      );
      return { read: await backups.read("days/1.json"), refused };
    });
    const folder = join(runner.dataHome, "com.tezgaro.pos", "backups", "days");
    assert.equal(readFileSync(join(folder, "1.json"), "utf8"), '{"gün":1}');
    assert.equal(result.read, '{"gün":1}');
    assert.match(result.refused, /Yedek dosya adı geçersiz/);
    assert.equal(existsSync(join(runner.dataHome, "com.tezgaro.pos", "x")), false);
  });
});

if (missing) console.log(`[e2e] start-primary atlandı: ${missing}`);
