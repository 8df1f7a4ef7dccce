// The order-entry screen's B5 step (a category chosen to its painted product grid, two frames after the change, the
// dashboard's marks) in Chromium on a loaded host: the page's CPU throttled by the DevTools protocol, 500 products
// over ten categories (the evening's menu) and over two, real clicks from outside the page in turn with "Kategorilere
// Dön" between them, as the evening's registers do. Beside it in the same page and run, the baseline: a click on the
// table's name, which changes nothing, timed alike (two bare frames). The p99 and max against the baseline's are the
// figures: the tail is what a loaded host shows.
//   TEZGARO_B5_ROUNDS (100), TEZGARO_B5_THROTTLE (4), TEZGARO_B5_SHAPES (categories per menu, "10,2")
//   TEZGARO_B5_TRACE=<file>: also a timeline trace per menu and, for the slowest steps, the main thread's time by kind.
import { existsSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { bundle } from "../scripts/bundle.mjs";
import { themeSheet } from "../scripts/themes.mjs";
import { CHROMIUM, launch } from "../e2e/harness.mjs";
import { openOrderEntryPage } from "./order-entry-page.mjs";

const here = dirname(fileURLToPath(import.meta.url));
const ROUNDS = Number(process.env.TEZGARO_B5_ROUNDS ?? 100);
const THROTTLE = Number(process.env.TEZGARO_B5_THROTTLE ?? 4);
const VIEWPORT = { width: 1280, height: 800 };
const PRODUCTS = 500;
// The evening's menu (ten categories of 50) and a heavier one (two of 250).
const SHAPES = (process.env.TEZGARO_B5_SHAPES ?? "10,2").split(",").map(Number);
const B5 = "tezgaro.ui.B5 · Kategori → ürün grid";
const IDLE = "bench.idle click";
const TRACE = process.env.TEZGARO_B5_TRACE ?? "";

/** Nearest-rank percentile. */
const percentile = (xs, p) => {
  const s = [...xs].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
};

/** Clicks `selector` and waits for the next measure named `name`, observed in the page (no polling in its frames). */
async function timedClick(page, selector, name) {
  await page.evaluate((n) => {
    window.__nextMeasure = new Promise((resolve) => {
      const o = new PerformanceObserver((list) => {
        if (list.getEntriesByName(n).length === 0) return;
        o.disconnect();
        resolve();
      });
      o.observe({ type: "measure" });
    });
  }, name);
  await page.click(selector);
  await page.evaluate(() => window.__nextMeasure);
}

async function rounds(page, categories) {
  await page.evaluate(() => window.__orderEntry.openScreen());
  await page.waitForSelector(".oe-category");
  for (let i = 0; i < ROUNDS; i++) {
    await timedClick(page, `.oe-category:nth-child(${(i % categories) + 1})`, B5);
    if ((await page.locator(".oe-product").count()) !== PRODUCTS / categories) throw new Error("product grid incomplete");
    await page.click("text=Kategorilere Dön");
    await page.waitForSelector(".oe-category");
    await timedClick(page, ".oe-table", IDLE);
  }
  return page.evaluate(
    ({ b5, idle }) => {
      const of = (name) => performance.getEntriesByName(name, "measure").map((e) => e.duration);
      return { b5: of(b5), idle: of(idle) };
    },
    { b5: B5, idle: IDLE },
  );
}

/** The main thread's time by kind inside each of the slowest steps, from the renderer's timeline events and the
 * steps' own marks (their times on the trace's clock). Kinds nest (an event's dispatch holds its script). */
function traceSummary(events) {
  const main = events.find((e) => e.name === "thread_name" && e.args?.name === "CrRendererMain");
  const kinds = {
    busy: ["RunTask"],
    input: ["EventDispatch"],
    frames: ["FireAnimationFrame"],
    timers: ["TimerFire"],
    style: ["UpdateLayoutTree"],
    layout: ["Layout"],
    prepaint: ["PrePaint"],
    paint: ["Paint", "Layerize", "Commit"],
    gc: ["V8.GC_SCAVENGER", "V8.GC_MC_INCREMENTAL", "MinorGC", "MajorGC", "V8.GCFinalizeMC"],
  };
  const top = events.filter((e) => e.pid === main?.pid && e.tid === main?.tid && e.ph === "X" && e.dur !== undefined);
  const marks = new Map(events.filter((e) => e.cat === "blink.user_timing" && e.name.startsWith(B5)).map((e) => [e.name, e.ts]));
  const steps = [...marks].filter(([n]) => n.endsWith(".end") && marks.has(n.slice(0, -4))).map(([n, ts]) => ({ from: marks.get(n.slice(0, -4)), to: ts }));
  const lines = [];
  for (const s of steps.sort((a, b) => b.to - b.from - (a.to - a.from)).slice(0, 5)) {
    const sum = Object.fromEntries(Object.keys(kinds).map((k) => [k, 0]));
    for (const e of top) {
      const a = Math.max(e.ts, s.from);
      const b = Math.min(e.ts + e.dur, s.to);
      if (b <= a) continue;
      for (const [k, names] of Object.entries(kinds)) if (names.includes(e.name)) sum[k] += (b - a) / 1000;
    }
    lines.push(`  B5 ${((s.to - s.from) / 1000).toFixed(1)} ms: ${Object.entries(sum).map(([k, v]) => `${k} ${v.toFixed(1)}`).join(", ")}`);
  }
  return lines.join("\n");
}

/** One menu shape in a page of its own: its B5 and idle-click durations. */
async function shape(browser, script, theme, categories) {
  const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport: VIEWPORT });
  try {
    const page = await context.newPage();
    const problems = [];
    await page.addInitScript((n) => (window.__benchMenu = { categories: n }), categories);
    await openOrderEntryPage(page, { script, theme, problems });
    const cdp = await context.newCDPSession(page);
    await cdp.send("Emulation.setCPUThrottlingRate", { rate: THROTTLE });
    const events = [];
    if (TRACE !== "") {
      cdp.on("Tracing.dataCollected", (e) => events.push(...e.value));
      await cdp.send("Tracing.start", { categories: "devtools.timeline,disabled-by-default-devtools.timeline,blink.user_timing,v8", transferMode: "ReportEvents" });
    }
    const m = await rounds(page, categories);
    if (TRACE !== "") {
      const done = new Promise((r) => cdp.once("Tracing.tracingComplete", r));
      await cdp.send("Tracing.end");
      await done;
      const file = `${TRACE}.${categories}.json`;
      writeFileSync(file, JSON.stringify({ traceEvents: events }));
      console.error(`[bench] B5 throttled trace in ${file}\n${traceSummary(events)}`);
    }
    if (problems.length > 0) throw new Error(`page errors: ${problems.join("; ")}`);
    return m;
  } finally {
    await context.close();
  }
}

export async function run() {
  if (!existsSync(CHROMIUM)) {
    console.error(`[bench] B5 throttled skipped: ${CHROMIUM} yok`);
    return [];
  }
  const script = await bundle(join(here, "fixtures", "order-entry-entry.ts"), "order-entry-b5-throttled", { svelte: true });
  const theme = themeSheet("bootswatch/dist/superhero/bootstrap.min.css");
  const browser = await launch();
  const figures = [];
  try {
    for (const categories of SHAPES) {
      const { b5, idle } = await shape(browser, script, theme, categories);
      const cards = PRODUCTS / categories;
      const f = { b5p50: percentile(b5, 50), b5p99: percentile(b5, 99), b5max: Math.max(...b5), p50: percentile(idle, 50), p99: percentile(idle, 99), max: Math.max(...idle) };
      console.error(
        `[bench] B5 at ${THROTTLE}x CPU throttle, ${categories} categories of ${cards}, n ${b5.length}: p50 ${f.b5p50.toFixed(1)} p99 ${f.b5p99.toFixed(1)} max ${f.b5max.toFixed(1)} ms; ` +
          `idle click p50 ${f.p50.toFixed(1)} p99 ${f.p99.toFixed(1)} max ${f.max.toFixed(1)} ms; p99 ratio ${(f.b5p99 / f.p99).toFixed(2)}, max ratio ${(f.b5max / f.max).toFixed(2)}`,
      );
      const of = `at ${THROTTLE}x CPU throttle, 500 products in ${categories} categories`;
      figures.push([`B5 p99 ${of}`, f.b5p99 * 1e6], [`B5 max ${of}`, f.b5max * 1e6], [`idle click p99 ${of}`, f.p99 * 1e6], [`idle click max ${of}`, f.max * 1e6]);
    }
  } finally {
    await browser.close();
    rmSync(dirname(script), { recursive: true, force: true });
  }
  return figures;
}
