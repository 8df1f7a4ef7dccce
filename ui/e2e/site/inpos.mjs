// The card terminal's service (inPOS) for the window: the scripted HTTPS fake answering the terminal's calls. The
// window is the test build, whose native inPOS client trusts the fake's test CA; it reaches the fake under the
// service's own name through the window's proxy (the site's platform tunnel, given a route for the service's host).
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { REPO_ROOT } from "../harness.mjs";
import { BIN } from "./peers.mjs";

export const INPOS_HOST = "api.inpos.example";
const CERTS = join(REPO_ROOT, "build", "src", "testing", "fake-https");

/** Why the card cannot be taken here, or null. */
export const inposMissing = () => ["tezgaro-pos-testbuild", "tzg-fake-https"].map((b) => join(BIN, b)).find((f) => !existsSync(f)) ?? (existsSync(join(CERTS, "ca.pem")) ? null : CERTS);

/** The fake, approving one charge of `cardKurus` on its first read; the password the window keeps for the service. */
export async function startInpos({ cardKurus, password, logs }) {
  const dir = mkdtempSync(join(tmpdir(), "tezgaro-site-inpos-"));
  const lira = cardKurus / 100;
  const script = [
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
  const exited = new Promise((r) => fake.once("exit", r));
  return {
    password,
    program: join(BIN, "tezgaro-pos-testbuild"),
    /** Where the window's proxy sends the service's host. */
    target: { host: "127.0.0.1", port },
    windowEnv: { TEZGARO_TEST_OUTSIDE_CAINFO: join(CERTS, "ca.pem") },
    requests: () => (existsSync(log) ? readFileSync(log, "utf8").trim().split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []),
    async stop() {
      fake.kill("SIGTERM");
      await exited;
    },
  };
}
