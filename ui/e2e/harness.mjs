// The end-to-end bench: Debian's Chromium through playwright-core, pages served at http://tezgaro.localhost by
// page.route, and the desktop shell's own user script over a stand-in of its message handler that forwards every
// message to `tezgaro-cmd --jsonl` (the real command handlers, one data folder per test).
import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { createInterface } from "node:readline";
import { fileURLToPath } from "node:url";
import { bundle } from "../scripts/bundle.mjs";
import { themeSheet } from "../scripts/themes.mjs";

export const CHROMIUM = "/usr/bin/chromium";
export const ORIGIN = "http://tezgaro.localhost";
const here = dirname(fileURLToPath(import.meta.url));
export const UI_ROOT = join(here, "..");
export const REPO_ROOT = join(UI_ROOT, "..");
export const TEZGARO_CMD = process.env.TEZGARO_CMD ?? join(REPO_ROOT, "build", "bin", "tezgaro-cmd");

// The payment terminal's stand-in service and the test CA the build makes for it (server.pem signed by ca.pem).
export const FAKE_HTTPS = join(REPO_ROOT, "build", "bin", "tzg-fake-https");
export const TEST_CERTS = join(REPO_ROOT, "build", "src", "testing", "fake-https");
const HUBD = process.env.TEZGARO_HUBD ?? join(REPO_ROOT, "build", "bin", "tezgaro-hubd");

/** Why this bench cannot run here, or null. */
export function missingPrerequisite() {
  if (!existsSync(CHROMIUM)) return `${CHROMIUM} yok (Debian'ın chromium paketi)`;
  if (!existsSync(TEZGARO_CMD)) return `${TEZGARO_CMD} yok (önce tezgaro-cmd hedefini derleyin)`;
  return null;
}

/** Everything some file of the bench needs and this machine lacks, each with its reason: the runner's check. */
export function missingForRun() {
  const wanted = [
    [CHROMIUM, "Debian'ın chromium paketi"],
    [join(UI_ROOT, "node_modules", "playwright-core"), "scripts/setup (npm ci in ui)"],
    [TEZGARO_CMD, "önce programı derleyin: scripts/build"],
    [join(dirname(TEZGARO_CMD), "..", "generated", "content-security-policy.txt"), "önce programı derleyin: scripts/build"],
    [HUBD, "önce tezgaro-hubd hedefini derleyin"],
    [FAKE_HTTPS, "önce tzg-fake-https hedefini derleyin"],
    ...["ca.pem", "server.pem", "server.key"].map((f) => [join(TEST_CERTS, f), "test CA: tzg_fake_https_certs hedefi"]),
  ];
  return wanted.filter(([path]) => !existsSync(path)).map(([path, how]) => `${path} yok (${how})`);
}

/**
 * The first line of `child`'s output that matches `pattern`, within `seconds`; else a failure that says what the
 * child printed, and whether it ended, instead of a wait without end.
 */
export function lineFrom(child, pattern, { what, seconds = 30 }) {
  const said = [];
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout });
    const finish = (fn, value) => {
      clearTimeout(limit);
      lines.off("line", onLine);
      child.off("exit", onExit);
      fn(value);
    };
    const told = () => (said.length ? `; it said: ${JSON.stringify(said.slice(-5))}` : "; it said nothing");
    const onLine = (line) => {
      said.push(line);
      if (pattern.test(line)) finish(resolve, line);
    };
    const onExit = (code, signal) => finish(reject, new Error(`${what} ended (${code ?? signal}) before a line matching ${pattern}${told()}`));
    const limit = setTimeout(() => finish(reject, new Error(`${what} printed no line matching ${pattern} in ${seconds} s${told()}`)), seconds * 1000);
    lines.on("line", onLine);
    child.on("exit", onExit);
  });
}

/** Waits for `child` to end, at most `seconds`, then kills it; gives its exit code or signal. */
export function ended(child, seconds = 10) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve(child.exitCode ?? child.signalCode);
  return new Promise((resolve) => {
    const limit = setTimeout(() => child.kill("SIGKILL"), seconds * 1000);
    child.once("exit", (code, signal) => (clearTimeout(limit), resolve(code ?? signal)));
  });
}

/** The shell's user script: the file the shell embeds, so the bench runs exactly what the window runs. */
export function shellUserScript() {
  return readFileSync(join(REPO_ROOT, "src", "shell", "bridge_script.js"), "utf8");
}

/**
 * The page's content-security policy as the shell sends it: the one the build computed from ui/dist and embedded
 * in the program (written beside the program's build, next to tezgaro-cmd's).
 */
export function shellContentSecurityPolicy() {
  const file = join(dirname(TEZGARO_CMD), "..", "generated", "content-security-policy.txt");
  if (!existsSync(file)) throw new Error(`${file} yok (önce programı derleyin: scripts/build)`);
  return readFileSync(file, "utf8").trim();
}

let bundleFile = null;
/** The fixture page's script, built once per process. */
export async function fixtureBundle() {
  bundleFile ??= await bundle(join(here, "fixtures", "spine-entry.ts"), "spine");
  return bundleFile;
}

export async function launch() {
  const { chromium } = await import("playwright-core");
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: true,
    // The desktop web view has no local-network permission; the browser standing in for it would ask for one
    // (and deny it headless) before a page reaches the till's own hub on loopback.
    args: [
      "--headless",
      "--no-sandbox",
      "--disable-gpu",
      "--disable-background-networking",
      "--disable-features=LocalNetworkAccessChecks",
    ],
  });
}

/** Every log line a test made, from the page, the harness and the native side. */
export class LogCollector {
  lines = [];
  add(source, text) {
    this.lines.push(`[${source}] ${text}`);
  }
  assertNoSecret(secrets) {
    for (const secret of secrets.filter((s) => typeof s === "string" && s.length >= 4)) {
      const hit = this.lines.find((line) => line.includes(secret));
      // The report itself must not repeat the secret.
      if (hit) throw new Error(`a secret reached a log: ${hit.replaceAll(secret, "***").slice(0, 160)}`);
    }
  }
}

/** tezgaro-cmd --jsonl as the shell's native side, with a call log and scripted failures. */
export class NativeRunner {
  /**
   * `args`: more switches for tezgaro-cmd, such as the outside services' --connect-to and --cainfo; `namespace`:
   * the network namespace it runs in (a register on another machine of the LAN has its native side there too);
   * `env`: more of its environment (the outside services' proxy and CA setting, say).
   */
  constructor(logs, { args = [], namespace = null, env = {} } = {}) {
    this.logs = logs;
    this.calls = [];
    this.scripted = new Map();
    this.answered = new Map();
    this.pending = new Map();
    this.eventSinks = [];
    this.replySinks = [];
    this.nextId = 1;
    this.exited = null;
    this.dataHome = mkdtempSync(join(tmpdir(), "tezgaro-e2e-data-"));
    const argv = [TEZGARO_CMD, ...args, "--jsonl"];
    this.child = spawn(namespace ? "ip" : argv[0], namespace ? ["netns", "exec", namespace, ...argv] : argv.slice(1), {
      env: { ...process.env, ...env, XDG_DATA_HOME: this.dataHome },
      stdio: ["pipe", "pipe", "pipe"],
    });
    createInterface({ input: this.child.stdout }).on("line", (line) => this.onLine(line));
    createInterface({ input: this.child.stderr }).on("line", (line) => logs.add("native", line));
    // A native side that ended answers nothing more: its open calls fail at once instead of waiting for ever.
    const gone = (why) => {
      this.exited = why;
      for (const [id, done] of this.pending) {
        this.pending.delete(id);
        done({ ok: false, error: { code: "internal", message: `tezgaro-cmd ${why} before it answered` } });
      }
    };
    this.child.on("exit", (code, signal) => gone(`ended (${code ?? signal})`));
    this.child.on("error", (e) => gone(`failed (${e.message})`));
  }

  /** Answers `name` (a command, or "facility.operation") with this failure instead of the native side. */
  scriptFailure(name, error) {
    this.scripted.set(name, error);
  }

  /** Answers `name` with this value instead of the native side. */
  scriptValue(name, value) {
    this.answered.set(name, value);
  }

  onEvent(sink) {
    this.eventSinks.push(sink);
  }

  /** `sink(name, reply)` for every reply of the native side (a scripted one is no reply of it). */
  onReply(sink) {
    this.replySinks.push(sink);
  }

  onLine(line) {
    let message;
    try {
      message = JSON.parse(line);
    } catch {
      this.logs.add("native", line);
      return;
    }
    if ("event" in message) {
      for (const sink of this.eventSinks) sink(message.event, message.payload);
      return;
    }
    const done = this.pending.get(message.id);
    this.pending.delete(message.id);
    done?.(message.ok ? { ok: true, value: message.value } : { ok: false, error: message.error });
  }

  /** One message of the shell's user script, answered as the shell's handler answers it. */
  handle(message) {
    const name = message.kind === "call" ? `${message.facility}.${message.operation}` : message.cmd;
    this.calls.push({ name, args: message.args });
    if (this.scripted.has(name)) return Promise.resolve({ ok: false, error: this.scripted.get(name) });
    if (this.answered.has(name)) return Promise.resolve({ ok: true, value: this.answered.get(name) });
    const id = this.nextId++;
    const request =
      message.kind === "call"
        ? { id, facility: message.facility, operation: message.operation, args: message.args }
        : { id, cmd: message.cmd, args: message.args };
    if (this.exited) return Promise.resolve({ ok: false, error: { code: "internal", message: `tezgaro-cmd ${this.exited}` } });
    return new Promise((resolve) => {
      this.pending.set(id, (reply) => {
        for (const sink of this.replySinks) sink(name, reply);
        resolve(reply);
      });
      this.child.stdin.write(`${JSON.stringify(request)}\n`);
    });
  }

  async close() {
    this.child.stdin.end();
    await ended(this.child);
    rmSync(this.dataHome, { recursive: true, force: true });
  }
}

/** A fresh context and page on the fixture; with a runner, the page is inside the shell stand-in. */
export async function openPage(browser, { runner = null, logs } = {}) {
  const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul" });
  const page = await context.newPage();
  page.on("console", (m) => logs?.add("page", m.text()));
  page.on("pageerror", (e) => logs?.add("page-error", String(e)));
  await page.addInitScript(() => {
    window.__cspViolations = [];
    document.addEventListener("securitypolicyviolation", (e) =>
      window.__cspViolations.push(`${e.violatedDirective} ${e.blockedURI}`),
    );
  });
  const script = await fixtureBundle();
  await page.route(`${ORIGIN}/**`, (route) => {
    const path = new URL(route.request().url()).pathname;
    if (path === "/" || path === "/index.html") {
      return route.fulfill({
        contentType: "text/html",
        headers: { "Content-Security-Policy": shellContentSecurityPolicy() },
        body: readFileSync(join(here, "fixtures", "index.html")),
      });
    }
    if (path === "/spine.js") {
      return route.fulfill({ contentType: "text/javascript", body: readFileSync(script) });
    }
    return route.fulfill({ status: 404, body: "" });
  });
  if (runner) {
    await page.exposeBinding("__tezgaroNative", (_source, message) => runner.handle(message));
    await page.addInitScript(
      `window.webkit = { messageHandlers: { tezgaro: { postMessage: (m) => window.__tezgaroNative(m) } } };\n` +
        shellUserScript(),
    );
    runner.onEvent((event, payload) => {
      void deliver(page, event, payload).catch(() => undefined);
    });
  }
  await page.goto(`${ORIGIN}/`);
  await page.waitForFunction(() => document.getElementById("app")?.textContent === "hazır");
  return { context, page };
}

/** An event as the shell delivers it: its name and the payload's JSON text. */
export function deliver(page, event, payload) {
  return page.evaluate(([n, p]) => window.__TEZGARO_DELIVER__(n, p), [event, JSON.stringify(payload)]);
}

export function cleanupBundle() {
  if (bundleFile) rmSync(dirname(bundleFile), { recursive: true, force: true });
  bundleFile = null;
}

/** A register's page in a fresh context (Turkish, Istanbul): its uncaught errors in `problems`, its console in `logs`. */
export async function registerPage(browser, { cleanups, viewport, logs }) {
  const context = await browser.newContext({ locale: "tr-TR", timezoneId: "Europe/Istanbul", viewport });
  cleanups.push(() => context.close());
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (e) => problems.push(String(e)));
  page.on("console", (m) => logs.add("page", m.text()));
  return { page, problems };
}

/**
 * The desktop shell's native side for a page: tezgaro-cmd --jsonl (in `namespace` when given, with `env` added to
 * its environment) behind a stand-in of the shell's message handler; `standIn` is the init script (the handler,
 * then the shell's own user script).
 */
export async function shellStandIn(page, { namespace = null, env = {}, logs, cleanups }) {
  const runner = new NativeRunner(logs, { namespace, env });
  cleanups.push(() => runner.close());
  await page.exposeBinding("__tezgaroNative", (_s, message) => runner.handle(message));
  const standIn = `window.webkit = { messageHandlers: { tezgaro: { postMessage: (m) => window.__tezgaroNative(m) } } };\n${shellUserScript()}`;
  return { runner, standIn };
}

/**
 * The frame's bundle on a routed page of its own, inside the shell stand-in: the page, the bundle's top-level
 * chunks (a lazily loaded chunk is fetched only when the page asks for it, and noted in `fetched`) and the logo are
 * served under the shipped policy; `files` adds paths of a test's own; `shell: false` opens it as a browser register.
 * Resolves once the root shows.
 */
export async function openFramePage(browser, { script, cleanups, viewport = { width: 1280, height: 800 }, initScript = "", head = "", files = {}, shell = true, namespace = null, nativeEnv = {}, logs = new LogCollector() }) {
  const { page, problems } = await registerPage(browser, { cleanups, viewport, logs });
  // Without the shell stand-in the page is a browser register (the web runtime).
  const { runner, standIn } = shell ? await shellStandIn(page, { namespace, env: nativeEnv, logs, cleanups }) : { runner: null, standIn: "" };
  // A routed page cannot hand the browser a service worker's script.
  await page.addInitScript(`Object.defineProperty(navigator, "serviceWorker", { value: undefined });\n${initScript}\n${standIn}`);
  const folder = dirname(script);
  const fetched = [];
  await page.route("**/*", (route) => {
    const url = new URL(route.request().url());
    if (url.origin !== ORIGIN) return route.continue();
    const headers = { "Content-Security-Policy": shellContentSecurityPolicy() };
    const path = url.pathname;
    if (path === "/") {
      const body = `<!doctype html><html lang="tr"><meta charset="utf-8">${head}<div id="app"></div><script type="module" src="/${basename(script)}"></script>`;
      return route.fulfill({ contentType: "text/html", headers, body });
    }
    if (files[path]) return route.fulfill({ headers, ...files[path] });
    if (path === "/logo.svg") return route.fulfill({ contentType: "image/svg+xml", headers, body: readFileSync(join(UI_ROOT, "public", "logo.svg")) });
    if (path.endsWith(".js") && !path.slice(1).includes("/")) {
      fetched.push(path.slice(1));
      try {
        return route.fulfill({ contentType: "text/javascript", headers, body: readFileSync(join(folder, path.slice(1))) });
      } catch {
        return route.fulfill({ status: 404, body: "" });
      }
    }
    return route.fulfill({ status: 404, body: "" });
  });
  await page.goto(`${ORIGIN}/`);
  await page.waitForSelector(".app-root");
  return { page, problems, logs, runner, fetched };
}

/** The window's theme sheets for a routed page: the links for its head and the files to serve under them. */
export function themePage() {
  return {
    head: '<link rel="stylesheet" href="/themes/dark.css"><link rel="stylesheet" href="/themes/mock-style.css">',
    files: {
      "/themes/dark.css": { contentType: "text/css", body: themeSheet("bootswatch/dist/superhero/bootstrap.min.css") },
      "/themes/mock-style.css": { contentType: "text/css", body: readFileSync(join(UI_ROOT, "public", "themes", "mock-style.css")) },
    },
  };
}

/** The page's frame attached to the hub as a register of the tenant, once its first sync has completed. */
export async function attachRegister(page, hub, { tenant, role = "primary" }) {
  await page.evaluate(([secret, t, r, baseUrl]) => {
    const { composition, shellUi } = window.__frame;
    composition.services.legacy.setTenantId(t);
    composition.services.legacy.setOrganizationId("org-e2e");
    shellUi.shell.establishSession({ role: r, nodeInfo: null, upstream: null, baseUrl, pairingKey: secret });
  }, [hub.secret, tenant, role, hub.url]);
  await page.waitForFunction(() => window.__frame.shellUi.ui.lifecycle.initialSyncCompleted, null, { timeout: 90_000 });
}
