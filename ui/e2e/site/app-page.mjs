// The register's app as it ships: the built ui/dist at the shell's origin under the shipped policy, the path "/"
// its index page and any other path a file of the build or a 404, as the window's own scheme serves it; inside
// the shell stand-in (tezgaro-cmd --jsonl of its own, in the register's namespace), its events delivered as the
// shell delivers them. Also what a person reads off that app's screens, and what its data folder and local
// databases hold.
import { existsSync, readFileSync, statSync } from "node:fs";
import { extname, join, normalize } from "node:path";
import { deliver, ORIGIN, registerPage, shellContentSecurityPolicy, shellStandIn, UI_ROOT } from "../harness.mjs";
import { PLANT_SECURE, READ_SECURE } from "./window-driver.mjs";

export const DIST = join(UI_ROOT, "dist");
const TYPES = {
  ".html": "text/html", ".js": "text/javascript", ".mjs": "text/javascript", ".css": "text/css", ".json": "application/json",
  ".webmanifest": "application/manifest+json", ".svg": "image/svg+xml", ".png": "image/png", ".ico": "image/x-icon",
  ".woff2": "font/woff2", ".woff": "font/woff", ".ttf": "font/ttf", ".wasm": "application/wasm", ".txt": "text/plain",
};

/** The build's file for a request path, or null (outside the build, a folder, missing). */
function distFile(path) {
  const rel = normalize(decodeURIComponent(path === "/" ? "/index.html" : path)).replace(/^\/+/, "");
  if (rel.startsWith("..")) return null;
  const file = join(DIST, rel);
  return existsSync(file) && statSync(file).isFile() ? file : null;
}

/** Why the shipped app cannot be opened here, or null. */
export const distMissing = () => (existsSync(join(DIST, "index.html")) ? null : `${DIST}/index.html yok (önce scripts/build ya da npm --prefix ui run build)`);

/**
 * A page of ui/dist in the shell stand-in (`shell` false: a plain browser's page of the app, the web runtime,
 * without the shell's policy or native side). `deviceId`: the terminal id the app keeps in local storage, set before
 * its first start (the registered list names it); `nativeEnv`: more of its native side's environment; `prepare`:
 * run on the page before it loads (its routes). Resolves once the root shows.
 */
export async function openAppPage(browser, { cleanups, shell = true, namespace = null, nativeEnv = {}, logs, viewport = { width: 1280, height: 800 }, deviceId = null, prepare = null }) {
  const missing = distMissing();
  if (missing) throw new Error(missing);
  const { page, problems } = await registerPage(browser, { cleanups, viewport, logs });
  const { runner, standIn } = shell ? await shellStandIn(page, { namespace, env: nativeEnv, logs, cleanups }) : { runner: null, standIn: "" };
  runner?.onEvent((event, payload) => void deliver(page, event, payload).catch(() => undefined));
  // Its terminal id, and the developer switch a technician turned on when the register was set up (its Tanı page).
  const id = deviceId ? `if (!localStorage.getItem("tezgaro-foundation-device-id")) localStorage.setItem("tezgaro-foundation-device-id", ${JSON.stringify(deviceId)});\nlocalStorage.setItem("tezgaro_dev_mode", "1");\n` : "";
  // A routed page cannot hand the browser a service worker's script (and the shell's runtime registers none).
  await page.addInitScript(`Object.defineProperty(navigator, "serviceWorker", { value: undefined });\n${id}${standIn}`);
  const headers = shell ? { "Content-Security-Policy": shellContentSecurityPolicy() } : {};
  await page.route("**/*", (route) => {
    const url = new URL(route.request().url());
    // Another origin is another route's (the platform's) or the network's.
    if (url.origin !== ORIGIN) return route.fallback();
    const file = distFile(url.pathname);
    if (!file) return route.fulfill({ status: 404, contentType: "text/plain", body: "Not Found" });
    return route.fulfill({ contentType: TYPES[extname(file)] ?? "application/octet-stream", headers, body: readFileSync(file) });
  });
  await prepare?.(page);
  await page.goto(`${ORIGIN}/`);
  await page.waitForSelector(".app-root");
  return { page, problems, logs, runner };
}

/** Stores secure records (name → text) as the app keeps them, then starts the app again so that it reads them. */
export async function plantAndRestart(page, records) {
  const planted = await page.evaluate(`(async (...args) => { ${PLANT_SECURE} })(${JSON.stringify(records)})`);
  if (planted !== true) throw new Error(`the records were not stored: ${planted}`);
  await page.reload();
  await page.waitForSelector(".app-root");
}

/** The app's secure records of these names as it reads them (name → text or null). */
export const readSecure = (page, names) => page.evaluate(`(async (...args) => { ${READ_SECURE} })(${JSON.stringify(names)})`);

/**
 * The live documents of one of the app's local databases whose ids start with `prefix`, read from the page's
 * IndexedDB as the browser keeps it (each document's winning revision), without the app's help.
 */
export function localDocs(page, database, prefix) {
  return page.evaluate(async ([name, pre]) => {
    // Opening one that is not there would make an empty one under the app's name, which the app could then not
    // open as its own: the app may drop and make a database again between the listing and the open (a rollover),
    // so an open that would create one is called off, and reads as none.
    if (!(await indexedDB.databases()).some((d) => d.name === `_pouch_${name}`)) return [];
    const db = await new Promise((resolve, reject) => {
      const o = indexedDB.open(`_pouch_${name}`);
      o.onupgradeneeded = () => o.transaction.abort();
      o.onsuccess = () => resolve(o.result);
      o.onerror = () => (o.error?.name === "AbortError" ? resolve(null) : reject(o.error));
    });
    if (db === null) return [];
    const all = (source) => new Promise((resolve, reject) => {
      const q = source.getAll();
      q.onsuccess = () => resolve(q.result);
      q.onerror = () => reject(q.error);
    });
    try {
      const t = db.transaction(["document-store", "by-sequence"], "readonly");
      const metas = (await all(t.objectStore("document-store"))).filter((m) => m.id.startsWith(pre) && m.deletedOrLocal === "0");
      const byRev = t.objectStore("by-sequence").index("_doc_id_rev");
      return await Promise.all(metas.map((m) => new Promise((resolve, reject) => {
        const q = byRev.get(`${m.id}::${m.winningRev}`);
        q.onsuccess = () => resolve({ ...q.result, _id: m.id, _rev: m.winningRev, _doc_id_rev: undefined });
        q.onerror = () => reject(q.error);
      })));
    } finally {
      db.close();
    }
  }, [database, prefix]);
}

/** The local database the app keeps its outbox in, and those of the site's documents (all, and the day's). */
export const OUTBOX_DATABASE = "tezgaro-foundation-local";
export const SITE_DATABASES = ["local_alldata", "local_daydata"];

/**
 * What a person reads off the register's screens and does there: its lock, the sync's refusals, the shell's
 * notes, and the "Tanı" page (a manager's, with the developer switch on: the business day, a sample operation).
 */
export function screenReadings(page) {
  const signIn = async (pin) => {
    await page.waitForSelector(".view-login[data-phase=ready]", { timeout: 60_000 });
    for (const d of pin) await page.click(`.view-login .digit:text-is("${d}")`);
    await page.waitForSelector(".app-root[data-view=dashboard], .app-root[data-view=home]", { timeout: 60_000 });
  };
  const signOut = async () => {
    await page.click(".navbar-tz button:text-is('Çıkış')");
    await page.waitForSelector(".view-login[data-phase=ready]", { timeout: 60_000 });
  };
  return {
    /** `{ kind: "locked", reason }` while the lock covers the work views, else `{ kind: "linked" }`. */
    lockState: () => page.evaluate(() => {
      const lock = document.querySelector(".lock[data-lock]");
      return lock ? { kind: "locked", reason: lock.getAttribute("data-lock") } : { kind: "linked" };
    }),
    /** The records the hub refused, as the warning bar counts them (0 without the bar). */
    docsDenied: () => page.evaluate(() => {
      const bar = [...document.querySelectorAll(".bar-warning")].find((b) => b.textContent.includes("sunucu tarafından reddedildi"));
      return bar ? Number(/(\d+)/.exec(bar.textContent)?.[1] ?? 0) : 0;
    }),
    /** The shell's banner texts now on screen. */
    notes: () => page.evaluate(() => [...document.querySelectorAll(".banner span")].map((s) => s.textContent.trim())),
    /** Whoever is signed in signs out; the manager signs in and opens Ayarlar › Tanı. */
    async openDiagnostics(pin) {
      await signOut();
      await signIn(pin);
      await page.click(".navbar-tz .nav-link:text-is('Ayarlar')");
      await page.click('[data-tile="12"]');
      await page.waitForSelector("[data-dev-tools]");
    },
    /** "Örnek Operasyon Yaz" on the open Tanı page: the operation's id, from the page's note. */
    async recordSample() {
      await page.click('[data-action="sample"]');
      const note = await page.waitForFunction(() => /Kaydedildi: (op-[0-9a-f-]+)/.exec(document.querySelector("[data-action-note]")?.textContent ?? "")?.[1]);
      return note.jsonValue();
    },
    /** The Tanı page's business day line ("Açık — 21:05'den beri"), the page opened again so that it reads it anew. */
    async businessDay() {
      await page.click('[data-tile]:not([data-tile="12"])');
      await page.click('[data-tile="12"]');
      return (await page.textContent("[data-business-day] .badge")).trim();
    },
    /** The register's outbox operations, from its local database. */
    outbox: () => localDocs(page, OUTBOX_DATABASE, "operation:"),
    /** The site's documents the register holds whose ids start with `prefix`. */
    siteDocs: async (prefix) => (await Promise.all(SITE_DATABASES.map((db) => localDocs(page, db, prefix)))).flat(),
    /** Signs whoever is signed in out and the one with `pin` in. */
    async signOutTo(pin) {
      await signOut();
      await signIn(pin);
    },
  };
}
