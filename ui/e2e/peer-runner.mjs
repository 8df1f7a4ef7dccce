// A long-lived helper process (run in the peer namespace as a satellite): it imports the bundle named on its
// command line, then runs each line of its input, {id, code}, as the body of an async function of (lib, ctx) and
// answers one line {id, ok, value | error}. `ctx` keeps what one step leaves for the next.
import { spawn } from "node:child_process";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";

const AsyncFunction = Object.getPrototypeOf(async () => undefined).constructor;

async function serve(bundlePath) {
  const lib = await import(bundlePath);
  const ctx = {};
  const answer = (o) => process.stdout.write(`${JSON.stringify(o)}\n`);
  for await (const line of createInterface({ input: process.stdin })) {
    const { id, code } = JSON.parse(line);
    try {
      answer({ id, ok: true, value: (await new AsyncFunction("lib", "ctx", code)(lib, ctx)) ?? null });
    } catch (e) {
      answer({ id, ok: false, error: String(e?.stack ?? e) });
    }
  }
  // The end of the input ends the satellite, whatever feeds a failed step left open.
  process.exit(0);
}

/** Starts the helper in a network namespace (or here when `ns` is null); `call(code)` runs one step there. */
export function startPeer(ns, bundlePath) {
  const me = fileURLToPath(import.meta.url);
  const argv = [process.execPath, me, bundlePath];
  const child = ns ? spawn("ip", ["netns", "exec", ns, ...argv], { stdio: ["pipe", "pipe", "inherit"] }) : spawn(argv[0], argv.slice(1), { stdio: ["pipe", "pipe", "inherit"] });
  const waiting = new Map();
  let next = 0;
  createInterface({ input: child.stdout }).on("line", (line) => {
    const r = JSON.parse(line);
    const w = waiting.get(r.id);
    waiting.delete(r.id);
    if (r.ok) w?.resolve(r.value);
    else w?.reject(new Error(r.error));
  });
  return {
    call(code) {
      const id = ++next;
      return new Promise((resolve, reject) => {
        waiting.set(id, { resolve, reject });
        child.stdin.write(`${JSON.stringify({ id, code })}\n`);
      });
    },
    async close() {
      child.stdin.end();
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.once("exit", resolve)));
    },
  };
}

if (process.argv[1] === fileURLToPath(import.meta.url)) await serve(process.argv[2]);
