// What every case of the window tests shares: the run's arguments, the folders it makes, starting the program
// and finding its windows, and the list of cases the runner goes through.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, readFileSync } from 'node:fs';
import { tmpdir, arch as nodeArch } from 'node:os';
import { join } from 'node:path';
import { listeners, lockHolders, processState, until } from '../../../ui/e2e/site/window-driver.mjs';

export const [program, testProgram, peerProgram, asanTestProgram, closeWindow, feedTool, signTool, caScript, printerTool, screenshotTool,
  fakeHttpsTool, fakeHttpsCerts, storeTool] = process.argv.slice(2);
// The machine's architecture as the feed's file names spell it.
export const arch = () => ({ x64: 'x86_64', arm64: 'aarch64' }[nodeArch()] ?? nodeArch());
export const BAND_LINE = '[Band] TEZGARO_BAND_DISABLE tanımlı — gateway başlatılmadı.';
export const HANDOFF = 'com.tezgaro.pos:/handoff?c=1';
export const made = [];

export const dataFolders = [];

export function folders() {
  const data = mkdtempSync(join(tmpdir(), 'tezgaro-shell-data-'));
  const runtime = mkdtempSync(join(tmpdir(), 'tezgaro-shell-run-'));
  made.push(data, runtime);
  dataFolders.push(data);
  // A session bus that is not there: a window that closes would otherwise start one (and the accessibility bus),
  // which outlive the run.
  return { data, runtime, env: { ...process.env, XDG_DATA_HOME: data, XDG_RUNTIME_DIR: runtime, TEZGARO_BAND_DISABLE: '1', DBUS_SESSION_BUS_ADDRESS: `unix:path=${join(runtime, 'no-bus')}` } };
}

// The new copy once it alone holds the lock and the old one has ended: gone, or waiting to be reaped (the driver
// that started it reaps it in its own time, so an ended copy can stay listed for a while).
export async function restartedCopy(runtime, old) {
  let seen = null;
  const [fresh] = await until('the restarted copy', () => {
    const holders = lockHolders(runtime);
    const state = processState(old);
    seen = { holders, old: state };
    return holders.length === 1 && holders[0] !== old && (state === null || state.state === 'Z') ? holders : null;
  }, 120000).catch((e) => { throw new Error(`${e.message}: ${JSON.stringify(seen)}`); });
  return fresh;
}

export function run(file, args, env) {
  return new Promise((resolve) => {
    execFile(file, args, { env }, (error, stdout, stderr) => {
      resolve({ status: error ? error.code : 0, stdout, stderr });
    });
  });
}

export function start(file, args, env) {
  const child = spawn(file, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', () => {});
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  return { child, exited, output: () => out };
}

export async function windows() {
  const found = await run('xdotool', ['search', '--onlyvisible', '--name', '^Tezgaro POS$'], process.env);
  return found.stdout.split('\n').filter(Boolean);
}

// Whether the process holds a TCP listener on the port.
export function listensOnPort(pid, port) {
  const inodes = new Set(listeners(pid).inodes);
  return ['/proc/net/tcp', '/proc/net/tcp6'].flatMap((p) => readFileSync(p, 'utf8').split('\n').slice(1))
    .map((l) => l.trim().split(/\s+/))
    .some((f) => f.length > 9 && f[3] === '0A' && inodes.has(f[9]) && parseInt(f[1].split(':')[1], 16) === port);
}

export const cases = [];
export const test = (name, fn) => cases.push({ name, fn });

