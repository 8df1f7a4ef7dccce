// The guarded invoke's own cost: the same calls, half of them rejected, through it and on the stand-in directly.
// The system runtime's timers carry each call's time limit, as on the page.
import { guardedInvoke } from "../src/infrastructure/bridge/guarded-invoke";
import { installPlatformRuntime, systemRuntime } from "../src/infrastructure/runtime/platform-runtime";
import type { ShellIpc } from "../src/infrastructure/bridge/shell-ipc";

const CALLS = 100_000;
const TEXT = "Sunucuya ulaşılamadı (HTTP 503)";

function standIn(reject: (i: number) => unknown): ShellIpc {
  let i = 0;
  return {
    invoke: () => (i++ % 2 === 0 ? Promise.resolve(i) : Promise.reject(reject(i))),
    listen: () => Promise.resolve(() => undefined),
    call: () => Promise.resolve(null),
  };
}

async function loop(call: () => Promise<unknown>): Promise<number> {
  let rejected = 0;
  const start = performance.now();
  for (let n = 0; n < CALLS; n++) {
    try {
      await call();
    } catch {
      rejected++;
    }
  }
  const ms = performance.now() - start;
  if (rejected !== CALLS / 2) throw new Error(`expected ${CALLS / 2} rejections, saw ${rejected}`);
  return ms * 1e6;
}

/** Figure name and nanoseconds for 100,000 calls, medians of `rounds` runs each, interleaved. */
export async function run(rounds = 5): Promise<[string, number][]> {
  installPlatformRuntime(systemRuntime());
  const through: number[] = [];
  const direct: number[] = [];
  for (let r = 0; r < rounds; r++) {
    const guarded = guardedInvoke(standIn(() => ({ code: "lan_server", detail: TEXT })));
    through.push(await loop(() => guarded("getPlatform", "get_platform", {})));
    const plain = standIn(() => new Error(TEXT));
    direct.push(await loop(() => plain.invoke("get_platform", {})));
  }
  const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
  return [
    ["guarded invoke 100k half rejected", median(through)],
    ["stand-in direct 100k half rejected", median(direct)],
  ];
}
