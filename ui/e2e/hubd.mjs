// tezgaro-hubd for the e2e tests and the bench: started in a data folder of its own, ready when it says so.
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { REPO_ROOT } from "./harness.mjs";

export const HUBD = process.env.TEZGARO_HUBD ?? join(REPO_ROOT, "build", "bin", "tezgaro-hubd");
export const hubdMissing = () => (existsSync(HUBD) ? null : `${HUBD} yok (önce tezgaro-hubd hedefini derleyin)`);

// `store`: a store file the hub starts on (copied in, the file itself left as it is).
export async function startHubd({ bind = "127.0.0.1", port = 5984, args = [], store = null } = {}) {
  const data = mkdtempSync(join(tmpdir(), "tezgaro-hubd-"));
  if (store) copyFileSync(store, join(data, "alldata.tlvd"));
  const child = spawn(HUBD, ["--data", data, "--bind", bind, "--port", String(port), ...args], { stdio: ["ignore", "pipe", "inherit"] });
  // The ready line names the port the hub took (port 0 asks for any free one).
  const served = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      const m = /hazır http:\/\/[^:]+:(\d+)/.exec(line);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", (code) => reject(new Error(`tezgaro-hubd ended with ${code}`)));
  });
  const secret = readFileSync(join(data, "hub-secret"), "utf8").trim();
  const url = `http://127.0.0.1:${served}`;
  return {
    url,
    secret,
    data,
    /** A request to the hub as its own register makes it, under the terminal secret. */
    request: (path, init = {}) =>
      fetch(url + path, { ...init, headers: { "X-Pairing-Key": secret, "Content-Type": "application/json", ...(init.headers ?? {}) } }),
    async close() {
      child.kill("SIGTERM");
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
      rmSync(data, { recursive: true, force: true });
    },
  };
}
