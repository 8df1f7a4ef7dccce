// Two browser registers apart from each other each add 100 kuruş to one report counter in the (fake) platform's
// database, a real document server: reconnected, the conflict is merged to the ancestor plus both additions,
// both read it, and the server keeps one revision without conflicts.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { after, before, describe, it } from "node:test";
import { cleanupBundle, launch, LogCollector, missingPrerequisite, openPage, ORIGIN, REPO_ROOT } from "./harness.mjs";
import { startFakePlatform } from "../../tools/fake-platform/fake-platform.mjs";

const at = "2026-03-31T20:00:00.000Z";
const REPORT = {
  _id: "report:Product:p1", db_name: "reports", schemaVersion: 1, createdAt: at, updatedAt: at, deviceId: "device-1",
  tenantId: "tenant-1", type: "Product", connection_id: "p1", count: 1, amountKurus: 1000, profit_kurus: 0,
  weekly_kurus: [0], weekly_count: [0], monthly_kurus: [0], monthly_count: [0], month: 3, year: 2026, description: "",
  timestamp: 1,
};

async function startServer() {
  const data = mkdtempSync(join(tmpdir(), "tezgaro-dorvikdb-"));
  const child = spawn(join(REPO_ROOT, "build", "bin", "dorvikdb"), ["serve", "--data", data, "--port", "0"], { stdio: ["ignore", "pipe", "inherit"] });
  const url = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      const m = /listening on (http:\/\/\S+)/.exec(line);
      if (m) resolve(m[1]);
    });
    child.on("exit", (code) => reject(new Error(`dorvikdb serve ended with ${code}`)));
  });
  return {
    url,
    async close() {
      child.kill("SIGTERM");
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
      rmSync(data, { recursive: true, force: true });
    },
  };
}

describe("conflicts", { skip: missingPrerequisite() ?? false }, () => {
  let server;
  let platform;
  let browser;
  const logs = new LogCollector();
  const pages = [];
  before(async () => {
    server = await startServer();
    // The server opens its alldata with the data folder.
    const put = await fetch(`${server.url}/alldata/${encodeURIComponent(REPORT._id)}`, { method: "PUT", body: JSON.stringify(REPORT), headers: { "Content-Type": "application/json" } });
    assert.equal(put.status, 201);
    platform = await startFakePlatform({ origin: ORIGIN, upstream: { url: `${server.url}/alldata`, headers: {} } });
    browser = await launch();
  });
  after(async () => {
    for (const p of pages) await p.context.close();
    await browser?.close();
    await platform?.close();
    await server?.close();
    cleanupBundle();
  });

  // Each page is a browser register under a grant of its own; `go` runs one step of it on the page.
  async function register(name) {
    const { device, grant } = await platform.grantDevice();
    const opened = await openPage(browser, { logs });
    pages.push(opened);
    await opened.page.evaluate(
      ({ grant, name }) => {
        const db = window.__spineDb;
        db.setCloudSyncTarget({ url: grant.url, token: grant.token });
        window.__registry = db.openRegistry({ deviceId: name, tenantId: () => null });
        window.__remote = db.openCloudRemote(grant.url);
        window.__pull = () => window.__registry.master.replicate.from(window.__remote);
        window.__push = () => window.__registry.master.replicate.to(window.__remote);
        window.__read = (id) => window.__registry.master.get(id, { conflicts: true });
      },
      { grant, name },
    );
    return { page: opened.page, go: (fn, arg) => opened.page.evaluate(fn, arg), secrets: [grant.token, device] };
  }

  it("merges +100 and +100 from two registers apart into the ancestor + 200, one revision left", async () => {
    const a = await register("device-a");
    const b = await register("device-b");
    for (const r of [a, b]) await r.go(() => window.__pull());
    // Each register stamps its own time, so the two sides are two revisions.
    const add100 = async ({ id, updatedAt }) => {
      const doc = await window.__read(id);
      await window.__registry.master.put({ ...doc, amountKurus: doc.amountKurus + 100, count: doc.count + 1, updatedAt });
    };
    await a.go(add100, { id: REPORT._id, updatedAt: "2026-04-01T09:00:00.000Z" });
    await b.go(add100, { id: REPORT._id, updatedAt: "2026-04-01T09:00:05.000Z" });

    // Reconnected: both sides reach the server, which now holds the two branches; A, watching, pulls them,
    // resolves and pushes the result.
    await a.go(() => window.__push());
    await b.go(() => window.__push());
    const resolved = await a.go(
      () =>
        new Promise((resolve) => {
          const stop = window.__spine.localData.watchConflicts(window.__registry, null, (results) => {
            void stop().then(() => resolve(results));
          });
          void window.__pull();
          setTimeout(() => resolve([]), 30_000);
        }),
    );
    assert.deepEqual(resolved.map((r) => [r.docId, r.strategy]), [[REPORT._id, "smart-merge"]], logs.lines.join("\n"));
    await a.go(() => window.__push());
    await b.go(() => window.__pull());

    for (const r of [a, b]) {
      const doc = await r.go((id) => window.__read(id), REPORT._id);
      assert.equal(doc.amountKurus, 1200);
      assert.equal(doc.count, 3);
      assert.equal(doc._conflicts, undefined);
    }
    const onServer = await (await fetch(`${server.url}/alldata/${encodeURIComponent(REPORT._id)}?conflicts=true`)).json();
    assert.equal(onServer.amountKurus, 1200);
    assert.equal(onServer._conflicts, undefined);
    logs.assertNoSecret([...a.secrets, ...b.secrets]);
  });
});
