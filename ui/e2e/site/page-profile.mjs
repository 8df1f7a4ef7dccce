// A register page's CPU profile and requests, through the browser's DevTools protocol, for finding where an attach
// or a screen step spends its time. Off unless TEZGARO_SITE_PROFILE names a folder; TEZGARO_SITE_PROFILE_REGISTER
// picks the register ("Uydu 1" by default). Written there: the attach's profile from before the app's restart until
// its read model is built (`<register>-<days>d-attach.cpuprofile`) with every request it made (`.requests.txt`:
// start, duration, bytes, status, method, address), then the service's profile until the register stops
// (`-service.cpuprofile`) with the page's step measures (`-service.measures.json`, their times on the page's clock,
// `serviceFrom` the page's time when that profile started). Profiling slows the page: read its figures as a shape.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";

const DIR = process.env.TEZGARO_SITE_PROFILE ?? "";
const REGISTER = process.env.TEZGARO_SITE_PROFILE_REGISTER ?? "Uydu 1";
// Fine enough for an attach of about a second; the service's minutes at a coarser step keep its file small.
const ATTACH_INTERVAL_US = 100;
const SERVICE_INTERVAL_US = 500;

/** Starts profiling the page of `register` when asked for; null otherwise. Call before the app's restart. */
export async function startPageProfile(page, register) {
  if (DIR === "" || register !== REGISTER) return null;
  mkdirSync(DIR, { recursive: true });
  const tag = `${register.replace(/\W+/g, "_")}-${process.env.TEZGARO_SITE_HISTORY_DAYS ?? 365}d`;
  const cdp = await page.context().newCDPSession(page);
  const requests = new Map();
  cdp.on("Network.requestWillBeSent", (e) => requests.set(e.requestId, { url: e.request.url, method: e.request.method, start: e.timestamp }));
  cdp.on("Network.responseReceived", (e) => Object.assign(requests.get(e.requestId) ?? {}, { status: e.response.status, headersAt: e.timestamp }));
  cdp.on("Network.loadingFinished", (e) => Object.assign(requests.get(e.requestId) ?? {}, { end: e.timestamp, bytes: e.encodedDataLength }));
  await cdp.send("Network.enable");
  await cdp.send("Profiler.enable");
  await cdp.send("Profiler.setSamplingInterval", { interval: ATTACH_INTERVAL_US });
  await cdp.send("Profiler.start");
  let phase = "attach";
  let serviceFrom = null;
  const write = (name, text) => writeFileSync(join(DIR, `${tag}-${name}`), text);
  return {
    /** The read model is built: the attach's profile and requests are written, the service's profile starts. */
    async attached() {
      if (phase !== "attach") return;
      phase = "service";
      const { profile } = await cdp.send("Profiler.stop");
      write("attach.cpuprofile", JSON.stringify(profile));
      write("attach.requests.txt", requestLines([...requests.values()]));
      await cdp.send("Network.disable");
      await cdp.send("Profiler.setSamplingInterval", { interval: SERVICE_INTERVAL_US });
      await cdp.send("Profiler.start");
      serviceFrom = await page.evaluate(() => performance.now());
    },
    /** The register stops: the service's profile and the page's step measures are written. */
    async stopped() {
      if (phase !== "service") return;
      phase = "done";
      const { profile } = await cdp.send("Profiler.stop");
      const measures = await page.evaluate(() => performance.getEntriesByType("measure").map((e) => ({ name: e.name, start: e.startTime, ms: e.duration })));
      write("service.cpuprofile", JSON.stringify(profile));
      write("service.measures.json", JSON.stringify({ serviceFrom, measures }));
    },
  };
}

function requestLines(list) {
  const t0 = Math.min(...list.map((r) => r.start));
  const ms = (s) => ((s - t0) * 1000).toFixed(0);
  return list
    .sort((a, b) => a.start - b.start)
    .map((r) => `${ms(r.start).padStart(6)} +${(((r.end ?? r.headersAt ?? r.start) - r.start) * 1000).toFixed(0).padStart(5)} ms ${String(r.bytes ?? "?").padStart(8)} B ${r.status ?? "?"} ${r.method} ${r.url}`)
    .join("\n");
}
