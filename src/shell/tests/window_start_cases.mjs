// The program's start: one window, the hand-over to a copy already running, a context builder that fails,
// and the page driving the window through the product's bridge.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, existsSync, symlinkSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Driver, ipc, listeners, lockHolders, descriptors, until } from '../../../ui/e2e/site/window-driver.mjs';
import assert from 'node:assert/strict';
import { program, testProgram, peerProgram, BAND_LINE, HANDOFF, made, folders, restartedCopy, run, start, windows, test } from './window_support.mjs';

test('a_direct_start_prints_the_band_line_and_opens_one_800x600_window; a_second_copy_hands_over_and_a_killed_first_is_replaced', async () => {
  const { env } = folders();
  const first = start(program, [], env);
  await until('the band line', () => first.output().includes(BAND_LINE));
  const [id] = await until('the window', async () => ((await windows()).length === 1 ? await windows() : null));
  const geometry = await run('xdotool', ['getwindowgeometry', id], process.env);
  assert.match(geometry.stdout, /Geometry: 800x600/);

  const second = await run(program, [], env);
  assert.equal(second.status, 0);
  assert.equal(second.stdout, '', 'a second copy ran the setup hook');
  assert.equal((await windows()).length, 1);

  first.child.kill('SIGKILL');
  await first.exited;
  const next = start(program, [], env);
  await until('the new first copy', () => next.output().includes(BAND_LINE));
  await until('its window', async () => (await windows()).length === 1);
  next.child.kill('SIGTERM');
  await next.exited;
});

test('a_throwing_context_builder_exits_101_with_one_stderr_line', async () => {
  const { env } = folders();
  const result = await run(testProgram, [], { ...env, TEZGARO_TEST_CONTEXT_THROWS: '1' });
  assert.equal(result.status, 101);
  assert.equal(result.stderr.split('\n').filter(Boolean).length, 1, result.stderr);
  assert.match(result.stderr, /asset table missing/);
});

async function withPeer(fn) {
  const peer = spawn(peerProgram, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  let out = '';
  peer.stdout.on('data', (d) => { out += d; });
  const url = await until('the peer', () => out.split('\n')[0] && out.includes('\n') && out.split('\n')[0]);
  const requests = async () => {
    const before = out.length;
    peer.stdin.write('requests\n');
    await until('the peer lines', () => out.slice(before).includes('end\n'));
    return out.slice(before).split('\n').filter((l) => l && l !== 'end');
  };
  try { await fn(url, requests); } finally { peer.stdin.end(); }
}

test('the_page_drives_the_product_window_through_its_bridge', async () => {
  const { data, runtime, env } = folders();
  const driver = await Driver.start(program, ['--automation'], env);
  try {
    // Commands: a known one resolves, an unknown one is the shell's refusal.
    assert.deepEqual(await driver.run(`${ipc} return await ipc.invoke('get_platform');`), { ok: true, v: 'windows' });
    assert.deepEqual(await driver.run(`${ipc} return await ipc.invoke('x_unknown_cmd');`), { ok: false, e: 'Command x_unknown_cmd not found' });

    // listen and unlisten; a second copy's hand-off link reaches the page and the pending slot.
    await driver.run(`${ipc}
      window.__seen = { a: [], b: [] };
      const unA = await ipc.listen('account-handoff-return', (e) => window.__seen.a.push(e.payload));
      window.__arrived = new Promise((resolve) => ipc.listen('account-handoff-return', (e) => { window.__seen.b.push(e.payload); resolve(); }));
      unA();`);
    // The register's own page takes from the slot the link it heard, so a reload does not handle it twice: once
    // the page has heard it, the slot is empty.
    assert.equal((await run(program, [HANDOFF], env)).status, 0);
    assert.deepEqual(await driver.run(`${ipc} await window.__arrived; return window.__seen;`), { ok: true, v: { a: [], b: [HANDOFF] } });
    assert.deepEqual(await driver.run(`${ipc} return await ipc.invoke('take_pending_account_handoff');`), { ok: true, v: null },
      'the page that heard the link took it from the slot');

    // Our origin is a secure context with IndexedDB and Web Crypto.
    const platform = await driver.run(`
      const db = await new Promise((resolve, reject) => {
        const open = indexedDB.open('probe', 1);
        open.onupgradeneeded = () => open.result.createObjectStore('s');
        open.onsuccess = () => resolve(open.result);
        open.onerror = () => reject(open.error);
      });
      await new Promise((resolve, reject) => { const t = db.transaction('s', 'readwrite'); t.objectStore('s').put('v', 'k'); t.oncomplete = resolve; t.onerror = () => reject(t.error); });
      const back = await new Promise((resolve) => { const r = db.transaction('s').objectStore('s').get('k'); r.onsuccess = () => resolve(r.result); });
      const digest = new Uint8Array(await crypto.subtle.digest('SHA-256', new TextEncoder().encode('abc')));
      return { secure: isSecureContext, origin: location.origin, back, digest: digest[0] };`);
    assert.deepEqual(platform, { ok: true, v: { secure: true, origin: 'tezgaro://localhost', back: 'v', digest: 0xba } });

    // Files: only inside backups; a missing sub-folder is made.
    const backups = join(data, 'com.tezgaro.pos', 'backups');
    assert.deepEqual(await driver.run(`${ipc} return await ipc.call('fs', 'write_text_file', { path: 'days/1.json', contents: '{"day":1}' });`), { ok: true, v: null });
    assert.equal(readFileSync(join(backups, 'days', '1.json'), 'utf8'), '{"day":1}');
    const outside = mkdtempSync(join(tmpdir(), 'tezgaro-shell-out-'));
    made.push(outside);
    symlinkSync(outside, join(backups, 'out'));
    for (const path of ['../x', 'out/x.json']) {
      const refused = await driver.run(`${ipc} return await ipc.call('fs', 'write_text_file', { path: ${JSON.stringify(path)}, contents: 'x' });`);
      assert.equal(refused.ok, false, path);
    }
    assert.equal(existsSync(join(data, 'com.tezgaro.pos', 'x')), false);
    assert.equal(existsSync(join(outside, 'x.json')), false);
    assert.deepEqual(await driver.run(`${ipc} return await ipc.call('window', 'close');`), { ok: false, e: 'window.close izin verilmedi' });
    assert.deepEqual(await driver.run(`${ipc} return await ipc.call('updater', 'check');`), { ok: false, e: 'Güncelleme bu sürümde kullanılamıyor' });

    await withPeer(async (peer, requests) => {
      // The page reaches its loopback peer.
      assert.deepEqual(await driver.run(`return await (await fetch(${JSON.stringify(peer + '/data')})).json();`), { ok: true, v: { peer: 'stub', target: '/data' } });
      // The main frame does not leave our origin; the peer sees the fetch that follows, not the navigation.
      await driver.script(`location.href = ${JSON.stringify(peer + '/nav')}; return 1;`);
      assert.deepEqual(await driver.run(`await fetch(${JSON.stringify(peer + '/after')}); return location.href;`), { ok: true, v: 'tezgaro://localhost/index.html' });
      const lines = await requests();
      assert.ok(lines.includes('GET /after') && !lines.includes('GET /nav'), lines.join(', '));
    });

    // A frame, even of our own origin, gets no bridge.
    assert.deepEqual(await driver.run(`
      const frame = document.createElement('iframe');
      const loaded = new Promise((resolve) => { frame.onload = resolve; });
      frame.src = '/index.html';
      document.body.appendChild(frame);
      await loaded;
      return [typeof frame.contentWindow.__TEZGARO_IPC__, typeof frame.contentWindow.__TEZGARO_SHELL__, window.__TEZGARO_SHELL__];`),
      { ok: true, v: ['undefined', 'undefined', true] });

    // restart: a new process with the same arguments holding the lock, with nothing inherited.
    const [old] = lockHolders(runtime);
    const cmdline = readFileSync(`/proc/${old}/cmdline`, 'utf8');
    const oldListeners = listeners(old).inodes;
    const oldLock = descriptors(old).filter((l) => l.endsWith('instance.lock'));
    assert.equal(oldLock.length, 1);
    await driver.script(`window.__TEZGARO_IPC__.call('process', 'restart'); return 1;`);
    const fresh = await restartedCopy(runtime, old);
    assert.equal(readFileSync(`/proc/${fresh}/cmdline`, 'utf8'), cmdline);
    const socket = join(runtime, 'com.tezgaro.pos', 'instance.sock');
    await until('the new listener', () => listeners(fresh).unix.includes(socket));
    const lock = join(runtime, 'com.tezgaro.pos', 'instance.lock');
    assert.equal(descriptors(fresh).filter((l) => l === lock).length, 1);
    // Its listeners are its own (the driver's inspector server included), none the old copy's.
    assert.deepEqual(listeners(fresh).unix, [socket]);
    assert.deepEqual(listeners(fresh).inodes.filter((inode) => oldListeners.includes(inode)), []);
    process.kill(fresh, 'SIGTERM');
  } finally {
    await driver.stop();
  }
});
