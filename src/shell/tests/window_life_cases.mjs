// The window's life around the page: events from any thread, the self-update and restart, a close during a long
// command, and SIGTERM.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, readlinkSync, mkdirSync, symlinkSync, copyFileSync, chmodSync, writeFileSync, renameSync, statSync, lstatSync } from 'node:fs';
import { createHash } from 'node:crypto';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Driver, ipc, listeners, lockHolders, until } from '../../../ui/e2e/site/window-driver.mjs';
import assert from 'node:assert/strict';
import { program, testProgram, asanTestProgram, closeWindow, feedTool, signTool, caScript, arch, BAND_LINE, made, folders, restartedCopy, run, start, windows, listensOnPort, test } from './window_support.mjs';

test('events_reach_the_page_from_any_thread_with_their_members_in_order', async () => {
  const { env } = folders();
  const driver = await Driver.start(testProgram, ['--automation'], env);
  try {
    const got = await driver.run(`${ipc}
      const seen = [];
      const all = new Promise((resolve) => {
        const take = (e) => { seen.push([e.event, e.payload === null ? null : Object.keys(e.payload), e.payload]); if (seen.length === 3) resolve(); };
        ipc.listen('primary-cloud-state', take);
        ipc.listen('lan-registration-requested', take);
      });
      await ipc.call('test', 'cloud_state', { state: 'active' });
      await ipc.call('test', 'cloud_state', { state: 'revoked', problem: 'token_revoked' });
      await ipc.call('test', 'lan_registration');
      await all;
      return seen;`);
    assert.deepEqual(got, { ok: true, v: [
      ['primary-cloud-state', ['state'], { state: 'active' }],
      ['primary-cloud-state', ['state', 'unauthorizedProblem'], { state: 'revoked', unauthorizedProblem: 'token_revoked' }],
      ['lan-registration-requested', null, null],
    ] });
    // The product's window has no such facility: the grant is the test build's.
    assert.equal((await driver.run(`${ipc} return await ipc.call('test', 'nothing');`)).e, 'test.nothing izin verilmedi');
  } finally {
    await driver.stop();
  }
});

// The install tree's names and contents (links by target, files by digest), to see that nothing changed.
function treeDigest(root) {
  const lines = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir).sort()) {
      const path = join(dir, name);
      const stat = lstatSync(path);
      if (stat.isSymbolicLink()) lines.push(`${path} -> ${readlinkSync(path)}`);
      else if (stat.isDirectory()) { lines.push(`${path}/`); walk(path); }
      else lines.push(`${path} ${createHash('sha256').update(readFileSync(path)).digest('hex')}`);
    }
  };
  walk(root);
  return lines.join('\n');
}

test('the_window_updates_itself_from_a_signed_feed_and_restarts_into_the_new_version', async () => {
  const { runtime, env } = folders();
  const work = mkdtempSync(join(tmpdir(), 'tezgaro-shell-update-'));
  made.push(work);
  assert.equal((await run(caScript, [join(work, 'tls')], process.env)).status, 0);
  const pubkey = (await run(signTool, ['keygen', work], process.env)).stdout.trim();
  const other = join(work, 'other');
  mkdirSync(other);
  assert.equal((await run(signTool, ['keygen', other], process.env)).status, 0);
  // The test build in an install tree, as scripts/install-user lays it out.
  const root = join(work, 'root');
  mkdirSync(join(root, 'versions', '0.1.19'), { recursive: true });
  copyFileSync(testProgram, join(root, 'versions', '0.1.19', 'tezgaro-pos'));
  chmodSync(join(root, 'versions', '0.1.19', 'tezgaro-pos'), 0o755);
  symlinkSync('versions/0.1.19', join(root, 'current'));
  const artifact = join(work, 'artifact');
  copyFileSync(testProgram, artifact);
  const tampered = join(work, 'tampered');
  const bytes = readFileSync(testProgram);
  bytes[bytes.length >> 1] ^= 1;
  writeFileSync(tampered, bytes);
  const size = statSync(artifact).size;
  const manifest = async (keyDir, version) =>
    (await run(signTool, ['manifest', keyDir, artifact, version, '{{origin}}/artifact'], process.env)).stdout;
  const scenario = join(work, 'scenario.json');
  const serve = (body, file) => {
    writeFileSync(`${scenario}.new`, JSON.stringify({ routes: {
      [`/pos/updates/latest-linux-${arch()}.json`]: { body }, '/artifact': { bodyFile: file } } }));
    renameSync(`${scenario}.new`, scenario);
  };
  serve(await manifest(work, '0.1.19'), artifact);
  const feed = spawn(feedTool, ['--cert', join(work, 'tls', 'server.pem'), '--key', join(work, 'tls', 'server.key'),
    '--scenario', scenario], { stdio: ['ignore', 'pipe', 'inherit'] });
  let port = '';
  feed.stdout.on('data', (d) => { port += d; });
  await until('the feed', () => port.includes('\n'));
  const updateEnv = { ...env, TEZGARO_TEST_PAGE_STARTS_PRIMARY: '1',
    TEZGARO_TEST_UPDATE_FEED: `https://127.0.0.1:${port.trim()}/pos/updates/latest-{{target}}-{{arch}}.json`,
    TEZGARO_TEST_UPDATE_PUBKEY: pubkey, TEZGARO_TEST_UPDATE_CAINFO: join(work, 'tls', 'ca.pem') };
  const installed = join(root, 'current', 'tezgaro-pos');
  const driver = await Driver.start(installed, ['--automation'], updateEnv);
  try {
    const [old] = lockHolders(runtime);
    const update = (version) => driver.run(`${ipc}
      const seen = [];
      const stop = await ipc.listen('updater-progress', (e) => seen.push(e.payload));
      try { return { result: await ipc.call('updater', 'download_and_install', { version: ${JSON.stringify(version)} }), seen }; }
      catch (e) { return { refused: e, seen }; }
      finally { stop(); }`);

    // The same version is no offer; a tampered file or one of another key is refused and changes nothing.
    const before = treeDigest(root);
    assert.deepEqual(await driver.run(`${ipc} return await ipc.call('updater', 'check');`), { ok: true, v: null });
    assert.equal((await update('0.1.19')).v.refused, 'Bu sürüm son denetimde sunulmadı: 0.1.19');
    for (const [what, body, file, refusal] of [
      ['tampered', await manifest(work, '0.1.20'), tampered, 'Güncelleme dosyasının imzası geçersiz'],
      ['foreign key', await manifest(other, '0.1.20'), artifact, 'Güncelleme bu uygulamanın anahtarıyla imzalanmamış'],
    ]) {
      serve(body, file);
      assert.deepEqual(await driver.run(`${ipc} return await ipc.call('updater', 'check');`),
        { ok: true, v: { version: '0.1.20', notes: 'Sürüm 0.1.20' } }, what);
      assert.equal((await update('0.1.20')).v.refused, refusal, what);
      assert.equal(treeDigest(root), before, what);
      assert.deepEqual(lockHolders(runtime), [old], what);
    }

    // The signed newer version: offered, fetched in chunks that add up to its size, installed.
    serve(await manifest(work, '0.1.20'), artifact);
    assert.deepEqual(await driver.run(`${ipc} return await ipc.call('updater', 'check');`),
      { ok: true, v: { version: '0.1.20', notes: 'Sürüm 0.1.20' } });
    const { v: { result, seen } } = await update('0.1.20');
    assert.equal(result, null);
    assert.deepEqual(seen[0], { kind: 'started', contentLength: size });
    assert.deepEqual(seen.at(-1), { kind: 'finished' });
    assert.equal(seen.slice(1, -1).reduce((sum, p) => (assert.equal(p.kind, 'progress'), sum + p.chunkLength), 0), size);
    assert.equal(readlinkSync(join(root, 'current')), 'versions/0.1.20');

    // The restart runs the new file, through current, with the same arguments and nothing inherited.
    const cmdline = readFileSync(`/proc/${old}/cmdline`, 'utf8');
    const oldListeners = listeners(old).inodes;
    await driver.script(`window.__TEZGARO_IPC__.call('process', 'restart'); return 1;`);
    const fresh = await restartedCopy(runtime, old);
    assert.equal(readlinkSync(`/proc/${fresh}/exe`), join(root, 'versions', '0.1.20', 'tezgaro-pos'));
    assert.equal(readFileSync(`/proc/${fresh}/cmdline`, 'utf8'), cmdline);
    assert.deepEqual(listeners(fresh).inodes.filter((inode) => oldListeners.includes(inode)), []);
    // Its page starts the primary again: the new copy listens on 5984 and the hub answers, asking for credentials.
    await until('the primary of the new copy', async () => {
      if (!listensOnPort(fresh, 5984)) return false;
      try { return (await fetch('http://127.0.0.1:5984/')).status === 401; } catch { return false; }
    });
    process.kill(fresh, 'SIGTERM');
  } finally {
    await driver.stop();
    feed.kill('SIGTERM');
  }
});

test('a_window_closed_during_a_long_command_ends_once_the_command_has_ended_on_storage_still_there', async () => {
  const { data, env } = folders();
  const release = join(data, 'release');
  const child = spawn(asanTestProgram, [], {
    env: { ...env, TEZGARO_TEST_HOLD_START: release, TEZGARO_TEST_PAGE_STARTS_PRIMARY: '1', ASAN_OPTIONS: 'detect_leaks=0' },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let out = '';
  let err = '';
  child.stdout.on('data', (d) => { out += d; });
  child.stderr.on('data', (d) => { err += d; });
  const exited = new Promise((r) => child.on('exit', (code, signal) => r({ code, signal })));
  // The page starts the primary service at once; its hub start is held.
  await until('the held start', () => out.includes('[test] hub start held'));
  const [id] = await until('the window', async () => ((await windows()).length === 1 ? await windows() : null));
  assert.equal((await run(closeWindow, [id], process.env)).status, 0);
  await until('the window to close', async () => (await windows()).length === 0);
  mkdirSync(release);
  const { code, signal } = await exited;
  assert.ok(out.includes('[test] hub start released by'), `${out}\n${err}`);
  assert.doesNotMatch(err, /AddressSanitizer/, err);
  assert.deepEqual({ code, signal }, { code: 0, signal: null }, err);
});

test('sigterm_ends_the_program_through_the_same_orderly_end', async () => {
  const { env } = folders();
  const first = start(program, [], env);
  await until('the band line', () => first.output().includes(BAND_LINE));
  await until('the window', async () => (await windows()).length === 1);
  first.child.kill('SIGTERM');
  assert.deepEqual(await first.exited, { code: 0, signal: null });
  // The page's primary service (when its port was free to take) was stopped before the program ended.
  const output = first.output();
  const ready = output.indexOf('üzerinde hazır!');
  if (ready >= 0) assert.ok(output.indexOf('HTTP sunucusu durduruldu.', ready) > ready, output);
});
