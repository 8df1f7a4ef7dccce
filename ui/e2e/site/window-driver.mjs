// The real window driven through WebKitWebDriver (W3C WebDriver over fetch), shared by the shell's own window tests
// and the whole-site e2e: the driver on a port of its own, a session whose browser is the program, scripts run in
// its page, and the /proc readings that tell which process holds the window's instance lock.
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync, readlinkSync } from 'node:fs';
import { connect, createServer } from 'node:net';
import { constants as osConstants } from 'node:os';
import { createInterface } from 'node:readline';
import { join } from 'node:path';
import assert from 'node:assert/strict';

export const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Polls a condition that an outside process makes true; the limit only ends a broken run.
export async function until(what, check, limitMs = 60000) {
  const end = Date.now() + limitMs;
  for (;;) {
    const value = await check();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await pause(50);
  }
}

// The pids whose descriptors hold the lock file of this runtime folder.
export function lockHolders(runtime) {
  const lock = join(runtime, 'com.tezgaro.pos', 'instance.lock');
  const holders = [];
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const fds = readdirSync(`/proc/${pid}/fd`);
      if (fds.some((fd) => { try { return readlinkSync(`/proc/${pid}/fd/${fd}`) === lock; } catch { return false; } })) holders.push(Number(pid));
    } catch {}
  }
  return holders;
}

// A process's state letter and, once it has ended but is not yet reaped (state Z), its wait status; null when
// it is gone.
export function processState(pid) {
  try {
    const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ');
    // Field 52 of the whole line (the 50th after the name) is the exit code the parent would read.
    return { state: fields[0], exitCode: fields[0] === 'Z' ? Number(fields[49]) : null };
  } catch {
    return null;
  }
}

// A wait status as a reader sees it: "exit N" or "signal NAME".
export function waitStatusText(status) {
  if (status === null || status === undefined || Number.isNaN(status)) return 'not seen';
  const signal = status & 0x7f;
  if (signal === 0) return `exit ${(status >> 8) & 0xff}`;
  const name = Object.entries(osConstants.signals).find(([, n]) => n === signal)?.[0] ?? String(signal);
  return `signal ${name}${status & 0x80 ? ' (core)' : ''}`;
}

// The process and every process it started, still running, by walking /proc's parent links.
export function processFamily(root) {
  const parents = new Map();
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      parents.set(Number(pid), Number(readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '').split(' ')[1]));
    } catch {}
  }
  const family = [root];
  for (let i = 0; i < family.length; i++) for (const [pid, parent] of parents) if (parent === family[i]) family.push(pid);
  return family;
}

// Resolves once none of the processes runs any more (gone or ended and waiting to be reaped).
export const untilEnded = (what, pids, limitMs = 120000) =>
  until(what, () => pids.every((pid) => { const s = processState(pid); return s === null || s.state === 'Z'; }), limitMs);

export function descriptors(pid) {
  return readdirSync(`/proc/${pid}/fd`).map((fd) => { try { return readlinkSync(`/proc/${pid}/fd/${fd}`); } catch { return ''; } });
}

// Listening sockets among the process's descriptors: Unix ones by path, and every listener's inode.
export function listeners(pid) {
  const inodes = new Set(descriptors(pid).map((l) => /^socket:\[(\d+)\]$/.exec(l)?.[1]).filter(Boolean));
  const unix = readFileSync('/proc/net/unix', 'utf8').split('\n').slice(1).map((l) => l.trim().split(/\s+/))
    .filter((f) => f.length >= 7 && inodes.has(f[6]) && (parseInt(f[3], 16) & 0x10000) !== 0);
  const tcp = ['/proc/net/tcp', '/proc/net/tcp6'].flatMap((p) => readFileSync(p, 'utf8').split('\n').slice(1))
    .map((l) => l.trim().split(/\s+/)).filter((f) => f.length > 9 && f[3] === '0A' && inodes.has(f[9]));
  return { unix: unix.map((f) => f[7] ?? ''), inodes: [...unix.map((f) => f[6]), ...tcp.map((f) => f[9])] };
}

async function freePort() {
  const server = createServer();
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const { port } = server.address();
  await new Promise((r) => server.close(r));
  return port;
}

// A free port can be taken by anyone between our probe and the driver's bind, so the driver counts as started
// only once the listener on it is its own; one that lost the port is started again on another.
// `output`: given each line the driver and the program it starts write (their stdout and stderr), else dropped.
async function startDriverProcess(env, output) {
  for (;;) {
    const port = await freePort();
    const child = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: output ? ['ignore', 'pipe', 'pipe'] : 'ignore' });
    if (output) for (const stream of [child.stdout, child.stderr]) createInterface({ input: stream }).on('line', output);
    child.on('exit', (code, signal) => output?.(`[driver] WebKitWebDriver ended: ${signal ? `signal ${signal}` : `exit ${code}`}`));
    const exited = new Promise((r) => child.on('exit', () => r(true)));
    const base = `http://127.0.0.1:${port}`;
    const listening = await until('the driver', async () => {
      if (child.exitCode !== null || child.signalCode !== null) return 'lost';
      try {
        if (listeners(child.pid).inodes.length === 0) return null;
        return (await fetch(`${base}/status`)).ok && 'ours';
      } catch { return null; }
    });
    if (listening === 'ours') return { base, child };
    await exited;
  }
}

// The program run by a shell that, once it ends, writes its exit status into the output ("exit N" or
// "signal N"): the driver reaps the program itself, so no one else can read how it ended.
const RECORD_EXIT = 'p=$0; "$p" "$@"; s=$?; if [ $s -gt 128 ]; then e="signal $((s - 128))"; else e="exit $s"; fi; echo "[driver] $p ended: $e" >&2; exit $s';

export class Driver {
  // `browserOptions`: more of the browser's options (the certificates it takes for a host, say); `output`: see
  // startDriverProcess; `recordExit`: the program's exit status goes into the output when it ends.
  static async start(binary, args, env, browserOptions = {}, { output, recordExit = false } = {}) {
    if (recordExit) [binary, args] = ['/bin/sh', ['-c', RECORD_EXIT, binary, ...args]];
    const driver = new Driver();
    const { base, child } = await startDriverProcess(env, output);
    driver.base = base;
    driver.process = child;
    driver.runtime = env.XDG_RUNTIME_DIR;
    driver.output = output ?? (() => undefined);
    const created = await driver.send('POST', '/session', {
      capabilities: { alwaysMatch: { 'webkitgtk:browserOptions': { binary, args, ...browserOptions } } },
    });
    assert.ok(created.sessionId, `no session: ${JSON.stringify(created)}`);
    driver.session = `/session/${created.sessionId}`;
    // The program this session runs: a lost session is told with what became of it.
    driver.program = lockHolders(driver.runtime)[0] ?? null;
    await until('the page', async () => (await driver.script('return document.readyState')) === 'complete');
    return driver;
  }
  async send(method, path, body) {
    const reply = await fetch(this.base + path, { method, headers: { 'content-type': 'application/json' }, body: body && JSON.stringify(body) });
    const value = (await reply.json()).value;
    if (value?.error === 'invalid session id' && !this.lostNoted && !this.stopping) {
      this.lostNoted = true;
      this.program ??= lockHolders(this.runtime)[0] ?? null;
      const state = this.program === null ? null : processState(this.program);
      const said = `[driver] the session is lost: the program ${this.program ?? '(not found)'} ${state === null ? 'is gone' : state.state === 'Z' ? `ended (${waitStatusText(state.exitCode)})` : `still runs (state ${state.state})`}; the driver ${this.process.exitCode === null && this.process.signalCode === null ? 'runs' : 'ended'}`;
      this.output(said);
      console.error(said);
    }
    return value;
  }
  script(source, args = []) { return this.send('POST', `${this.session}/execute/sync`, { script: source, args }); }
  // `source` is the body of an async function; its result comes back.
  async run(source, args = []) {
    const reply = await this.send('POST', `${this.session}/execute/async`, {
      script: `const done = arguments[arguments.length - 1];
        (async (...args) => { ${source} })(...Array.from(arguments).slice(0, -1))
          .then((v) => done({ ok: true, v }), (e) => done({ ok: false, e: String(e && e.message !== undefined ? e.message : e) }));`,
      args,
    });
    return reply;
  }
  async stop() {
    this.stopping = true;
    try { await this.send('DELETE', this.session); } catch {}
    const ended = new Promise((r) => (this.process.exitCode !== null || this.process.signalCode !== null ? r() : this.process.on('exit', r)));
    this.process.kill('SIGTERM');
    await ended;
    // A driver stopped while a loaded machine is still closing its browser leaves that browser running; it is
    // the run's to end (it holds the instance lock), and its end is awaited: a window started next on the same
    // folder must not meet it (its hub's port, its web storage).
    const left = lockHolders(this.runtime).flatMap((pid) => processFamily(pid));
    for (const pid of left) {
      try { process.kill(pid, 'SIGTERM'); } catch {}
    }
    await untilEnded('the window left by its driver', left);
  }
}

export const ipc = 'const ipc = window.__TEZGARO_IPC__;';

// In the page: the first enabled element matching the selector (and, when given, whose text is `text`, else holds
// it), as the page shows it; waited for on the page's own changes, the limit only ends a broken run.
export const FIND = `const find = (sel, text) => { const all = [...document.querySelectorAll(sel)].filter((e) => !e.disabled);
    return text == null ? all[0] : all.find((e) => e.textContent.trim() === text) ?? all.find((e) => e.textContent.includes(text)); };
  const shown = (sel, text, ms = 50000) => new Promise((resolve, reject) => {
    const now = find(sel, text);
    if (now) return resolve(now);
    const seen = new MutationObserver(() => { const hit = find(sel, text); if (hit) { seen.disconnect(); clearTimeout(limit); resolve(hit); } });
    seen.observe(document, { subtree: true, childList: true, attributes: true, characterData: true });
    const limit = setTimeout(() => { seen.disconnect(); reject(new Error('not shown: ' + sel + (text == null ? '' : ' ' + text))); }, ms);
  });`;

/**
 * In the page: a run of moves (`args[0]`) in one call (a call from the test costs more than the move on a loaded
 * machine), each on what shows once the move before has taken effect: `{ sel, text }` clicks it, with `last` the
 * last match, once nothing lies over its middle (`menu`: the button that unfolds it, when it is folded away); `type` types that value into it (as the input event brings it);
 * `read` gives its text; `clickedAt` gives the page's clock at the click; `{ gone: sel }` waits until nothing
 * matches. Gives what was read and clocked, in order; a control that does not show, or stays covered, fails with
 * the move's place.
 */
export const MOVES = `${FIND}
  const cleared = (sel, ms = 50000) => new Promise((resolve, reject) => {
    if (!document.querySelector(sel)) return resolve();
    const seen = new MutationObserver(() => { if (!document.querySelector(sel)) { seen.disconnect(); clearTimeout(limit); resolve(); } });
    seen.observe(document, { subtree: true, childList: true, attributes: true });
    const limit = setTimeout(() => { seen.disconnect(); reject(new Error('still shown: ' + sel)); }, ms);
  });
  // A finger lands where the control shows: brought into view, its middle must be the control itself (or inside
  // it), not a notice or a dialog over it. Retried on the page's frames while something moves away; the limit
  // fails the move with what lies on top.
  const reachable = (el, ms = 10000) => new Promise((resolve, reject) => {
    const until = Date.now() + ms;
    const look = () => {
      if (el.getClientRects().length === 0) {
        if (Date.now() > until) return reject(new Error('not shown (it has no box)'));
        return requestAnimationFrame(look);
      }
      el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
      const r = el.getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      // A tick's box may be drawn by its label: a finger on the label ticks it.
      const mine = (node) => node === el || el.contains(node) || [...(el.labels ?? [])].some((l) => l === node || l.contains(node));
      if (top && mine(top)) return resolve();
      if (Date.now() > until) return reject(new Error('covered by ' + (top ? top.outerHTML.slice(0, 120) : 'nothing (outside the window)')));
      requestAnimationFrame(look);
    };
    look();
  });
  // The window's hands click as they always have (what a finger can reach is not judged there yet: at 800×600 some
  // of their clicks land on controls under the cart's sheet); a page's hands tap only what a finger reaches.
  const reach = args[1]?.reach !== false;
  const out = [];
  for (const [i, m] of args[0].entries()) {
    // What the move before set off (the page's update is a task of its own) lands first.
    await new Promise((r) => setTimeout(r, 0));
    let el;
    try {
      if (m.gone) { await cleared(m.gone); continue; }
      el = m.last ? await shown(m.sel).then(() => [...document.querySelectorAll(m.sel)].at(-1)) : await shown(m.sel, m.text ?? null);
    } catch (e) {
      throw new Error('move ' + (i + 1) + ' of ' + args[0].length + ': ' + e.message);
    }
    if (m.read) { out.push(el.textContent.trim()); continue; }
    try {
      // A link folded into a menu (a narrow window's bar) is reached through the menu's button, as a person does.
      if (m.menu && el.getClientRects().length === 0) {
        const menu = await shown(m.menu);
        if (reach) await reachable(menu);
        menu.click();
      }
      if (reach) await reachable(el);
    } catch (e) {
      throw new Error('move ' + (i + 1) + ' of ' + args[0].length + ': ' + m.sel + (m.text == null ? '' : ' ' + m.text) + ' ' + e.message);
    }
    if (m.type !== undefined) { el.value = m.type; el.dispatchEvent(new Event('input', { bubbles: true })); }
    else { if (m.clickedAt) out.push(Date.now()); el.click(); }
  }
  return out;`;

/** A person's hands on the window's page: click what shows, type into a field, read a text. */
export function hands(driver) {
  const click = async (sel, text) => {
    const r = await driver.run(`${FIND} (await shown(${JSON.stringify(sel)}, ${JSON.stringify(text ?? null)})).click(); return true;`);
    assert.deepEqual(r, { ok: true, v: true }, `${sel} ${text ?? ''}`);
  };
  return {
    click,
    clicks: async (...steps) => { for (const step of steps) await click(...[step].flat()); },
    // Types into a field as the input event brings it to the page.
    type: async (sel, value) => {
      const r = await driver.run(`${FIND} const input = await shown(${JSON.stringify(sel)}); input.value = ${JSON.stringify(value)};
        input.dispatchEvent(new Event('input', { bubbles: true })); return true;`);
      assert.deepEqual(r, { ok: true, v: true }, sel);
    },
    textOf: async (sel, text) => {
      const r = await driver.run(`${FIND} return (await shown(${JSON.stringify(sel)}, ${JSON.stringify(text ?? null)})).textContent.trim();`);
      assert.equal(r.ok, true, `${sel}: ${r.e}`);
      return r.v;
    },
    /** A run of moves in one call to the page (see MOVES). */
    moves: async (...list) => {
      const r = await driver.run(MOVES, [list, { reach: false }]);
      assert.equal(r?.ok, true, `${r?.e ?? JSON.stringify(r)} (${JSON.stringify(list)})`);
      return r.v;
    },
  };
}

/** A cash-box expense of the market category typed on the window's "Kasa" page; resolves once its row shows. */
export async function addCashboxExpense({ click, clicks, type, textOf }, { description, amount }) {
  await clicks([".navbar-tz .nav-link", "Kasa"], [".view-cashbox button", "Gider Ekle"]);
  await textOf("select option[value=cat-market]");
  await type("input[placeholder='Açıklama...']", description);
  await type("input[inputmode=decimal]", amount);
  await click("button", "Kaydet");
  assert.match(await textOf(".view-cashbox tr.cashbox-expense-row"), new RegExp(description));
}

/** In the page: stores `args[0]` (name → text) as the app keeps its secure records, encrypted under the native key. */
export const PLANT_SECURE = `${ipc}
    const hex = await ipc.invoke('get_secure_storage_key');
    const raw = new Uint8Array(hex.match(/../g).map((b) => parseInt(b, 16)));
    const key = await crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['encrypt']);
    const db = await new Promise((resolve, reject) => { const o = indexedDB.open('tezgaro_secure_storage', 2);
      o.onupgradeneeded = () => { for (const n of ['secure_tokens', 'device_keys']) if (!o.result.objectStoreNames.contains(n)) o.result.createObjectStore(n); };
      o.onsuccess = () => resolve(o.result); o.onerror = () => reject(o.error); });
    for (const [name, text] of Object.entries(args[0])) {
      const iv = crypto.getRandomValues(new Uint8Array(12));
      const data = new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv }, key, new TextEncoder().encode(text)));
      await new Promise((resolve, reject) => { const t = db.transaction('secure_tokens', 'readwrite');
        t.objectStore('secure_tokens').put({ v: 2, iv: [...iv], data: [...data] }, 'secure_cred_' + name);
        t.oncomplete = resolve; t.onerror = () => reject(t.error); });
    }
    db.close();
    return true;`;

/** In the page: the secure records named in `args[0]` as the app reads them (name → text, null where none is kept). */
export const READ_SECURE = `${ipc}
    const hex = await ipc.invoke('get_secure_storage_key');
    const raw = new Uint8Array(hex.match(/../g).map((b) => parseInt(b, 16)));
    const key = await crypto.subtle.importKey('raw', raw, { name: 'AES-GCM' }, false, ['decrypt']);
    const db = await new Promise((resolve, reject) => { const o = indexedDB.open('tezgaro_secure_storage');
      o.onsuccess = () => resolve(o.result); o.onerror = () => reject(o.error); });
    const out = {};
    for (const name of args[0]) {
      const rec = db.objectStoreNames.contains('secure_tokens') ? await new Promise((resolve, reject) => { const t = db.transaction('secure_tokens', 'readonly');
        const q = t.objectStore('secure_tokens').get('secure_cred_' + name); q.onsuccess = () => resolve(q.result); q.onerror = () => reject(q.error); }) : undefined;
      out[name] = rec ? new TextDecoder().decode(await crypto.subtle.decrypt({ name: 'AES-GCM', iv: new Uint8Array(rec.iv) }, key, new Uint8Array(rec.data))) : null;
    }
    db.close();
    return out;`;

/**
 * Plants the records of a register enrolled and set up as the primary before (encrypted under the native key as
 * the app keeps them), so that the app's next start goes past the sign-in and the role choice to its own hub.
 */
// `secrets`: more secure records to store beside them.
export async function plantStoredPrimary(driver, { tenant = 'loc-shell', exposeLan = false, deviceToken = 'shell-device-token-0001', deviceId = 'pd-shell-1', secrets = {} } = {}) {
  const records = {
    platform_device_token: deviceToken,
    platform_device: JSON.stringify({ device: { id: deviceId, locationId: tenant, organizationId: 'org-shell', kind: 'main', name: 'Kasa 1', primaryDeviceId: deviceId, hubGeneration: 1 } }),
    device_role: JSON.stringify({ role: 'primary', exposeLan }),
    local_data_tenant: tenant,
    ...secrets,
  };
  const planted = await driver.run(PLANT_SECURE, [records]);
  assert.deepEqual(planted, { ok: true, v: true });
}

/** The view the window's app shows, or null while the page reloads. */
export const viewOf = (driver) => driver.script("return document.querySelector('.app-root')?.getAttribute('data-view') ?? null").catch(() => null);

/**
 * A proxy for the window that answers CONNECT for the hosts of `routes` ({ host: { host, port } }) on port 443
 * alone, each tunnelled to its own target, and refuses the rest: with the web view taking a test certificate for
 * those hosts and the native side trusting the test CA, the window reaches the fakes of outside services under their
 * own names and nothing else. `route(host, to)` adds one later (a fake started after the proxy); what it was asked is
 * kept in `asked`; `listenOn` the address it takes (a LAN one serves other namespaces too).
 */
export async function hostTunnel(routes, { listenOn = '127.0.0.1' } = {}) {
  const targets = new Map(Object.entries(routes).map(([host, to]) => [`${host}:443`, to]));
  const asked = [];
  const proxy = createServer((socket) => {
    socket.once('data', (head) => {
      const target = /^CONNECT (\S+) /.exec(head.toString('latin1'))?.[1] ?? '';
      asked.push(target);
      const to = targets.get(target);
      if (!to) return socket.end('HTTP/1.1 403 Forbidden\r\n\r\n');
      const upstream = connect(to.port, to.host, () => {
        socket.write('HTTP/1.1 200 Connection established\r\n\r\n');
        upstream.pipe(socket);
        socket.pipe(upstream);
      });
      upstream.on('error', () => socket.destroy());
      upstream.on('close', () => socket.destroy());
      socket.on('close', () => upstream.destroy());
    });
    socket.on('error', () => socket.destroy());
  });
  // A tunnel a client keeps alive would hold the close: the stop ends them.
  const open = new Set();
  proxy.on('connection', (s) => (open.add(s), s.on('close', () => open.delete(s))));
  await new Promise((r) => proxy.listen(0, listenOn, r));
  const close = () => new Promise((r) => {
    proxy.close(() => r());
    for (const s of open) s.destroy();
  });
  const route = (host, to) => void targets.set(`${host}:443`, to);
  return { url: `http://${listenOn}:${proxy.address().port}`, asked, route, close };
}
