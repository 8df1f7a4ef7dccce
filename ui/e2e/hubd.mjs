// tezgaro-hubd for the e2e tests and the bench: started in a data folder of its own, ready when it says so.
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { REPO_ROOT } from "./harness.mjs";

export const HUBD = process.env.TEZGARO_HUBD ?? join(REPO_ROOT, "build", "bin", "tezgaro-hubd");
export const hubdMissing = () => (existsSync(HUBD) ? null : `${HUBD} yok (önce tezgaro-hubd hedefini derleyin)`);

// `store`: a store file the hub starts on (copied in, the file itself left as it is). `folder`: a data folder of the
// caller's, used in place and left there at the close (a store's id names its path, so the indexes' kept copies
// hold only in the folder they were written in).
export async function startHubd({ bind = "127.0.0.1", port = 5984, args = [], store = null, folder = null } = {}) {
  const data = folder ?? mkdtempSync(join(tmpdir(), "tezgaro-hubd-"));
  if (store) copyFileSync(store, join(data, "alldata.tlvd"));
  const child = spawn(HUBD, ["--data", data, "--bind", bind, "--port", String(port), ...args], { stdio: ["ignore", "pipe", "inherit"] });
  // The ready line names the port the hub took (port 0 asks for any free one).
  const said = [];
  const listeners = new Set();
  const served = await new Promise((resolve, reject) => {
    createInterface({ input: child.stdout }).on("line", (line) => {
      said.push(line);
      for (const l of listeners) l(line);
      const m = /hazır http:\/\/[^:]+:(\d+)/.exec(line);
      if (m) resolve(Number(m[1]));
    });
    child.on("exit", (code) => reject(new Error(`tezgaro-hubd ended with ${code}`)));
  });
  const exited = () => new Promise((resolve) => (child.exitCode !== null ? resolve(child.exitCode) : child.once("exit", resolve)));
  const secret = readFileSync(join(data, "hub-secret"), "utf8").trim();
  const url = `http://127.0.0.1:${served}`;
  return {
    url,
    secret,
    data,
    /** A request to the hub as its own register makes it, under the terminal secret. */
    request: (path, init = {}) =>
      fetch(url + path, { ...init, headers: { "X-Pairing-Key": secret, "Content-Type": "application/json", ...(init.headers ?? {}) } }),
    /** The first line of the hub's output that matches, said already or when it comes. */
    lineMatching(pattern) {
      const seen = said.find((l) => pattern.test(l));
      if (seen !== undefined) return Promise.resolve(seen);
      return new Promise((resolve, reject) => {
        const listener = (line) => {
          if (!pattern.test(line)) return;
          listeners.delete(listener);
          resolve(line);
        };
        listeners.add(listener);
        child.once("exit", (code) => reject(new Error(`tezgaro-hubd ended with ${code} before it said ${pattern}`)));
      });
    },
    /** Stops the hub as a till stops it (SIGTERM), its folder left as the stop leaves it; gives the exit code. */
    async stop() {
      child.kill("SIGTERM");
      return exited();
    },
    async close() {
      child.kill("SIGTERM");
      await exited();
      if (!folder) rmSync(data, { recursive: true, force: true });
    },
  };
}
