// A newcomer's first run: `scripts/run --trial` as a person runs it. In the window: the printed enrolment code typed
// on the sign-in screen reaches the role choice, "Ana Terminal" sets up the primary, whose staff and menu come from
// the trial's cloud database; the manager opens the day and sends an order, and its slip is read in
// data/trial/printers/Mutfak.txt. Every step clicks a text the screen shows. Headless: the printed key lists the
// seeded restaurant on the hub, and nothing the trial started listens beyond loopback. Ctrl-C, or closing the
// window, ends all of it. The plain window without the trial says which peer a typed code needs.
// Screenshots go to $TEZGARO_SHOTS.
import assert from "node:assert/strict";
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, readlinkSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { describe, it } from "node:test";
import { REPO_ROOT } from "./harness.mjs";
import { Driver, hands, processFamily, until } from "./site/window-driver.mjs";

const FOLDER = join(REPO_ROOT, "data", "trial");
const BIN = join(REPO_ROOT, "build", "bin");
const SHOTS = process.env.TEZGARO_SHOTS ?? mkdtempSync(join(tmpdir(), "tezgaro-shots-"));

function missing() {
  for (const program of ["tezgaro-pos", "tezgaro-hubd", "dorvikdb", "tzg-fake-printer", "tezgaro-close-window"]) {
    if (!existsSync(join(BIN, program))) return `${join(BIN, program)} yok (önce derleyin: scripts/build)`;
  }
  for (const tool of ["WebKitWebDriver", "xdotool"]) if (spawnSync("sh", ["-c", `command -v ${tool}`]).status !== 0) return `${tool} yok`;
  if (!process.env.DISPLAY) return "DISPLAY yok (xvfb-run ile çalıştırın: npm run e2e bunu kendisi yapar)";
  // The window's hub takes port 5984, and the trial's folder is the tree's own: only in a namespace of its own.
  if (!process.env.LANPEER_NS) return "ağ ad alanı yok (src/testing/lanpeer.sh; npm run e2e bunu kendisi yapar)";
  return null;
}

/** `scripts/run --trial ARGS`, its lines kept; `said(pattern)` resolves with the first line that matches. */
function startTrial(args) {
  // A process group of its own, as a terminal gives the command it runs.
  const child = spawn(join(REPO_ROOT, "scripts", "run"), ["--trial", ...args], { cwd: REPO_ROOT, stdio: ["ignore", "pipe", "pipe"], detached: true });
  const lines = [];
  const waiting = new Set();
  const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve(signal ?? code)));
  const read = (line) => {
    lines.push(line);
    for (const w of waiting) w(line);
  };
  createInterface({ input: child.stdout }).on("line", read);
  createInterface({ input: child.stderr }).on("line", read);
  const said = (pattern) =>
    new Promise((resolve, reject) => {
      const seen = lines.map((l) => pattern.exec(l)).find(Boolean);
      if (seen) return resolve(seen);
      const w = (line) => {
        const m = pattern.exec(line);
        if (m) waiting.delete(w), resolve(m);
      };
      waiting.add(w);
      exited.then((how) => reject(new Error(`scripts/run --trial ended (${how}) before it said ${pattern}:\n${lines.slice(-30).join("\n")}`)));
    });
  return { child, lines, said, exited };
}

/** Resolves once none of the processes runs any more (gone, or ended and not yet reaped). */
const allEnded = (family) =>
  until("every process of the trial ended", () => family.every((pid) => !existsSync(`/proc/${pid}`) || /\) Z /.test(readFileSync(`/proc/${pid}/stat`, "utf8"))));

/** Ctrl-C as a terminal sends it (to the whole group); resolves with the exit status once all of it has ended. */
async function interrupt(trial) {
  const family = processFamily(trial.child.pid);
  process.kill(-trial.child.pid, "SIGINT");
  const status = await trial.exited;
  await allEnded(family);
  return status;
}

/** The TCP listeners of the processes, as "address:port" (IPv4 as dotted decimal, IPv6 in hex). */
function listeningAddresses(pids) {
  const inodes = new Set();
  for (const pid of pids) {
    let fds = [];
    try {
      fds = readdirSync(`/proc/${pid}/fd`);
    } catch {
      continue;
    }
    for (const fd of fds) {
      try {
        const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m) inodes.add(m[1]);
      } catch {}
    }
  }
  const out = [];
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    for (const row of readFileSync(table, "utf8").split("\n").slice(1)) {
      const f = row.trim().split(/\s+/);
      if (f.length < 10 || f[3] !== "0A" || !inodes.has(f[9])) continue;
      const [hex, port] = f[1].split(":");
      const address = hex.length === 8 ? hex.match(/../g).reverse().map((b) => parseInt(b, 16)).join(".") : hex;
      out.push(`${address}:${parseInt(port, 16)}`);
    }
  }
  return out;
}

const LOOPBACK6 = "00000000000000000000000001000000";

/** A test's trial, ended after it whatever became of the test (the next one needs its port and folder). */
async function withTrial(args, body) {
  const trial = startTrial(args);
  try {
    await body(trial);
  } finally {
    if (trial.child.exitCode === null && trial.child.signalCode === null) await interrupt(trial);
  }
}

describe("trial", { skip: missing() ?? false }, () => {
  it("in the window: the printed code, the primary, an order whose slip is read in Mutfak.txt", async () => {
    mkdirSync(SHOTS, { recursive: true });
    console.log(`[trial] screenshots in ${SHOTS}`);
    await withTrial([], async (trial) => {
      const [, code] = await trial.said(/^\[trial\] Kayıt kodu: ([A-Z0-9]{4}-[A-Z0-9]{4})$/);
      await trial.said(/^\[trial\] Ctrl-C ends the trial$/);
      // The window's WebDriver session, as the trial names it: the test's hands on the same window.
      const { driver: base, session } = JSON.parse(readFileSync(join(FOLDER, "window-session.json"), "utf8"));
      const driver = Object.assign(Object.create(Driver.prototype), { base, session, runtime: join(FOLDER, "runtime"), process: trial.child, output: () => undefined });
      await driver.send("POST", `${session}/timeouts`, { script: 120000 });
      const { click, type, textOf } = hands(driver);
      const shot = async (name) => {
        const png = await driver.send("GET", `${session}/screenshot`);
        assert.equal(typeof png, "string", `no screenshot ${name}`);
        writeFileSync(join(SHOTS, `trial-${name}.png`), Buffer.from(png, "base64"));
      };

      await click("button", "Kayıt kodu gir");
      // A code the platform does not hold says so.
      await type("input[placeholder='XXXX-XXXX']", "AAAA-AAAA");
      await type("input[placeholder='Kasa 1']", "Kasa 1");
      await click("button", "Cihazı Kaydet");
      assert.match(await textOf(".alert", "Kayıt kodu geçersiz"), /Kayıt kodu geçersiz, kullanılmış ya da süresi dolmuş/);
      await shot("0-wrong-code");
      await type("input[placeholder='XXXX-XXXX']", code);
      await shot("1-code");
      await click("button", "Cihazı Kaydet");
      assert.match(await textOf("h1, h2, h3", "Bu terminali nasıl kullanacaksınız?"), /nasıl kullanacaksınız/);
      await shot("2-role-choice");
      await click("button", "Ana Terminal Olarak Başlat");
      // The staff and the menu reach the new primary from the cloud database: the manager's PIN opens it.
      await until("the staff login's pad", async () => (await driver.script("return document.querySelector('.view-login')?.dataset.phase ?? null").catch(() => null)) === "ready", 180_000);
      await shot("3-staff-login");
      for (const digit of "1357") await click("button", digit);
      await click("a, button", "Gün Sonu");
      await click("button", "Gün Başı");
      // The day is open once its close may be asked for.
      await textOf("button", "Gün Sonu Yap");
      await click("a, button", "Satış");
      await click(".table-card", "Masa 1");
      await click("button", "Izgara");
      await click("button", "Adana Kebap");
      await click("button", "Adisyon");
      await shot("4-order");
      await click("button", "Gönder");

      const slip = join(FOLDER, "printers", "Mutfak.txt");
      const text = await until("the kitchen slip in Mutfak.txt", () => {
        const t = readFileSync(slip, "utf8");
        return /MASA NO: Masa 1\n/.test(t) && t;
      }, 60_000);
      assert.match(text, /^1x Adana Kebap$/m);
      assert.match(text, /YENI SIPARIS/);
      writeFileSync(join(SHOTS, "trial-Mutfak.txt"), text);
      await shot("5-sent");
      // What the trial started listens on loopback; the primary the window started binds its hub for the LAN.
      const beyond = listeningAddresses(processFamily(trial.child.pid)).filter((a) => !a.startsWith("127.") && !a.startsWith(`${LOOPBACK6}:`));
      assert.deepEqual(beyond, ["0.0.0.0:5984"]);

      assert.equal(await interrupt(trial), 0, trial.lines.slice(-20).join("\n"));
      const hub = await fetch("http://127.0.0.1:5984/").then(() => "answers", () => "gone");
      assert.equal(hub, "gone", "the window's hub outlived the trial");
    });
  });

  it("closing the window ends the trial and all it started", async () => {
    await withTrial([], async (trial) => {
      await trial.said(/^\[trial\] Ctrl-C ends the trial$/);
      const family = processFamily(trial.child.pid);
      assert.ok(family.length >= 6, `the trial runs ${family.length} processes`);
      // As a person closes it: the window manager's close request to the window, not a signal.
      const found = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Tezgaro POS$"], { encoding: "utf8" });
      const [id] = found.stdout.trim().split("\n");
      assert.match(id ?? "", /^\d+$/, `no window: ${found.stdout}${found.stderr}`);
      assert.equal(spawnSync(join(BIN, "tezgaro-close-window"), [id]).status, 0);
      assert.equal(await trial.exited, 0, trial.lines.slice(-20).join("\n"));
      assert.ok(trial.lines.includes("[trial] the window was closed"), trial.lines.slice(-5).join("\n"));
      await allEnded(family);
    });
  });

  it("without the trial, a typed code says on screen that the platform is out of reach", async () => {
    const data = mkdtempSync(join(tmpdir(), "tezgaro-no-platform-"));
    const runtime = join(data, "runtime");
    mkdirSync(runtime, { mode: 0o700 });
    const env = { ...process.env, XDG_DATA_HOME: data, XDG_RUNTIME_DIR: runtime, TEZGARO_BAND_DISABLE: "1", DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(runtime, "no-bus")}` };
    const driver = await Driver.start(join(BIN, "tezgaro-pos"), ["--automation"], env);
    try {
      await driver.send("POST", `${driver.session}/timeouts`, { script: 120000 });
      const { click, type, textOf } = hands(driver);
      await click("button", "Kayıt kodu gir");
      await type("input[placeholder='XXXX-XXXX']", "ABCD-EFGH");
      await type("input[placeholder='Kasa 1']", "Kasa 1");
      await click("button", "Cihazı Kaydet");
      assert.match(await textOf(".alert", "Cihaz kaydedilemedi"), /^Cihaz kaydedilemedi: Platforma ulaşılamadı: /);
      await textOf("button", "Cihazı Kaydet");
      const png = await driver.send("GET", `${driver.session}/screenshot`);
      writeFileSync(join(SHOTS, "trial-no-platform.png"), Buffer.from(png, "base64"));
    } finally {
      await driver.stop();
      rmSync(data, { recursive: true, force: true });
    }
  });

  it("headless: the printed key lists the seeded restaurant, and every listener is on loopback", async () => {
    await withTrial(["--headless"], async (trial) => {
      const [, keyFile, key] = await trial.said(/^\[trial\] Hub anahtarı \((\S+)\): (\S+)$/);
      await trial.said(/^\[trial\] Kayıt kodu: [A-Z0-9]{4}-[A-Z0-9]{4}$/);
      await trial.said(/^\[trial\] Ctrl-C ends the trial$/);
      assert.equal(readFileSync(join(REPO_ROOT, keyFile), "utf8").trim(), key);

      const listed = await fetch("http://127.0.0.1:5984/alldata/_all_docs", { headers: { "X-Pairing-Key": key } });
      assert.equal(listed.status, 200);
      const ids = new Set((await listed.json()).rows.map((r) => r.id));
      for (const id of ["u-ali", "u-ayse", "tbl-001", "p-adana", "cat-grill", "settings-Printers"]) assert.ok(ids.has(id), `${id} is not on the hub`);
      const printers = await (await fetch("http://127.0.0.1:5984/alldata/settings-Printers", { headers: { "X-Pairing-Key": key } })).json();
      assert.deepEqual(printers.value.map((p) => p.name), ["Mutfak", "Adisyon"]);
      const refused = await fetch("http://127.0.0.1:5984/alldata/_all_docs", { headers: { "X-Pairing-Key": "not-the-key-at-all" } });
      assert.equal(refused.status, 401);

      const addresses = listeningAddresses(processFamily(trial.child.pid));
      // The hub, the platform, its tunnel, the cloud database and the two printers at least.
      assert.ok(addresses.length >= 6, addresses.join(", "));
      assert.deepEqual(addresses.filter((a) => !a.startsWith("127.") && !a.startsWith(`${LOOPBACK6}:`)), [], "a listener beyond loopback");

      assert.equal(await interrupt(trial), 0, trial.lines.slice(-20).join("\n"));
    });
  });
});
