// The site of one restaurant on one machine, as one table: each peer's role, the network namespace it runs in,
// its LAN address, the program it is and its data folder. The launcher starts the rows in this order and stops
// them in reverse; every other module reads a peer's place from here rather than knowing it.
import { existsSync, mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { REPO_ROOT } from "../harness.mjs";

export const BIN = join(REPO_ROOT, "build", "bin");
export const PRIMARY_ADDRESS = "198.18.0.1";
export const HUB_PORT = 5984;
export const HUB_LAN = `http://${PRIMARY_ADDRESS}:${HUB_PORT}`;
export const TENANT = "loc-evening";
/** The printers by the name the store's settings give them; each is a capture listener on loopback (the receipt
 * printer also in each satellite's namespace, `of` naming the register it serves). */
export const PRINTERS = ["Mutfak", "Bar", "Adisyon"];

const folder = (role) => mkdtempSync(join(tmpdir(), `tezgaro-site-${role}-`));

/**
 * The rows, in starting order. `nses` are the peer namespaces lanpeer.sh made (LANPEER_NSES); the first namespace
 * is this process's own (null). Satellites and the board each take one peer namespace, at 198.18.0.2 onwards.
 */
export function siteTable({ nses = (process.env.LANPEER_NSES ?? "").split(" ").filter(Boolean), satellites = 2 } = {}) {
  const at = (i) => ({ ns: nses[i] ?? null, address: `198.18.0.${i + 2}` });
  return [
    ...PRINTERS.map((name) => ({ role: "printer", name, of: name === "Adisyon" ? "Kasa 1" : undefined, ns: null, address: "127.0.0.1", program: join(BIN, "tzg-fake-printer"), data: folder(`printer-${name}`) })),
    // A satellite prints its receipts straight to the receipt printer's address, a loopback one (the allow-list
    // takes private and loopback addresses, not the test LAN's): each satellite's namespace has its own Adisyon on
    // the same port, so its receipts land on paper as they would on a printer beside it.
    ...Array.from({ length: satellites }, (_, i) => ({ role: "printer", name: "Adisyon", of: `Uydu ${i + 1}`, ns: nses[i] ?? null, address: "127.0.0.1", program: join(BIN, "tzg-fake-printer"), data: folder(`printer-Adisyon-${i + 1}`) })),
    { role: "platform", name: "Platform", ns: null, address: PRIMARY_ADDRESS, program: "node: tools/fake-platform/fake-platform.mjs over https", data: folder("platform") },
    { role: "primary", name: "Kasa 1", ns: null, address: PRIMARY_ADDRESS, program: join(BIN, "tezgaro-pos"), data: folder("primary") },
    { role: "observer", name: "Gözlemci", ns: null, address: PRIMARY_ADDRESS, program: "node (this process)", data: folder("observer") },
    ...Array.from({ length: satellites }, (_, i) => ({
      role: "satellite", name: `Uydu ${i + 1}`, terminalId: `terminal-sat-${i + 1}`, ...at(i), program: `chromium + ${join(BIN, "tezgaro-cmd")} --jsonl`, data: folder(`satellite-${i + 1}`),
    })),
    { role: "kitchen", name: "Mutfak Ekranı", ...at(satellites), program: "chromium: the primary's kitchen app", data: null },
  ];
}

/** The first namespace's end of a peer namespace's link to the bridge, as lanpeer.sh names it (by address order). */
export function bridgePort(ns, nses = (process.env.LANPEER_NSES ?? "").split(" ").filter(Boolean)) {
  return `tzveth-a${nses.indexOf(ns) + 1}`;
}

/** Why the site cannot run here, or null: the window under Xvfb, its driver, and one namespace per peer. */
export function siteMissing({ peers }) {
  if (!process.env.DISPLAY) return "DISPLAY yok (xvfb-run ile çalıştırın: npm run e2e bunu kendisi yapar)";
  const nses = (process.env.LANPEER_NSES ?? "").split(" ").filter(Boolean);
  if (nses.length < peers) return `ağ ad alanı yok ya da az (${nses.length}/${peers}; src/testing/lanpeer.sh LANPEER_PEERS=${peers})`;
  // The primary's folder is seeded by these before its window opens.
  const seeders = ["tezgaro-hubd", "tzg-history-store"].map((b) => join(BIN, b)).find((f) => !existsSync(f));
  if (seeders) return `${seeders} yok (önce derleyin)`;
  // The satellites run the shipped app.
  const dist = join(REPO_ROOT, "ui", "dist", "index.html");
  if (!existsSync(dist)) return `${dist} yok (önce derleyin)`;
  return null;
}
