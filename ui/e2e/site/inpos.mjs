// The card terminal's service (inPOS) for the window: the scripted HTTPS fake answering the terminal's calls and
// the platform's health check (the page enables "Kart" only once the platform answers). The window is the test
// build, whose native inPOS client reaches the fake through its connect hook under the test CA; its page reaches
// the platform's host through a proxy that tunnels that one host, its web view taking the fake's certificate for it.
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { REPO_ROOT } from "../harness.mjs";
import { BIN } from "./peers.mjs";
import { tunnelFor } from "./window-driver.mjs";

export const INPOS_HOST = "api.inpos.example";
const CERTS = join(REPO_ROOT, "build", "src", "testing", "fake-https");
const PLATFORM_HEALTH = new URL(`${JSON.parse(readFileSync(join(REPO_ROOT, "ui", "package.json"), "utf8")).config.platformBase}/healthz`);

/** Why the card cannot be taken here, or null. */
export const inposMissing = () => ["tezgaro-pos-testbuild", "tzg-fake-https"].map((b) => join(BIN, b)).find((f) => !existsSync(f)) ?? (existsSync(join(CERTS, "ca.pem")) ? null : CERTS);

/** The fake, approving one charge of `cardKurus` on its first read; the password the window keeps for the service. */
export async function startInpos({ cardKurus, password, logs }) {
  const dir = mkdtempSync(join(tmpdir(), "tezgaro-site-inpos-"));
  const lira = cardKurus / 100;
  const script = [
    { method: "GET", path: PLATFORM_HEALTH.pathname, headers: { "Access-Control-Allow-Origin": "*" }, body: "ok" },
    { method: "POST", path: "/api/login", body: JSON.stringify({ token: "tok-evening" }) },
    { method: "POST", path: "/api/addOrder", body: JSON.stringify({ id: "ord-evening-1", status: "OPEN", totalAmount: lira }) },
    { method: "GET", path: "/api/getOrderById", body: JSON.stringify({ id: "ord-evening-1", status: "APPROVED", totalAmount: lira, receipt: { no: "R-EVENING-1" } }) },
  ];
  writeFileSync(join(dir, "script.json"), JSON.stringify(script));
  const log = join(dir, "requests.jsonl");
  const fake = spawn(join(BIN, "tzg-fake-https"), ["--cert", join(CERTS, "server.pem"), "--key", join(CERTS, "server.key"), "--script", join(dir, "script.json"), "--log", log],
    { stdio: ["ignore", "pipe", "pipe"] });
  createInterface({ input: fake.stderr }).on("line", (l) => logs.add("inpos", l));
  const port = await new Promise((resolve, reject) => {
    createInterface({ input: fake.stdout }).once("line", (l) => resolve(Number(l)));
    fake.once("exit", (code) => reject(new Error(`tzg-fake-https ended with ${code}`)));
  });
  const tunnel = await tunnelFor(PLATFORM_HEALTH.hostname, { host: "127.0.0.1", port });
  const exited = new Promise((r) => fake.once("exit", r));
  return {
    password,
    program: join(BIN, "tezgaro-pos-testbuild"),
    windowEnv: {
      TEZGARO_TEST_CONNECT_TO: `${INPOS_HOST}:443:127.0.0.1:${port}`,
      TEZGARO_TEST_OUTSIDE_CAINFO: join(CERTS, "ca.pem"),
      https_proxy: tunnel.url,
      // The native inPOS client goes through its connect hook, never the page's proxy.
      no_proxy: `127.0.0.1,localhost,${INPOS_HOST}`,
    },
    browserOptions: { certificates: [{ host: PLATFORM_HEALTH.hostname, certificateFile: join(CERTS, "server.pem") }] },
    tunnelled: tunnel.asked,
    requests: () => (existsSync(log) ? readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []),
    async stop() {
      await tunnel.close();
      fake.kill("SIGTERM");
      await exited;
    },
  };
}
