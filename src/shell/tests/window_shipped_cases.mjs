// The shipped window over its own hub: its policy and data, a stored primary's way to the staff login, an order
// sent to the kitchen and paid, a card taken on the terminal, and an end by SIGTERM with writes in flight.
import { spawn } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Driver, hands, hostTunnel, ipc, lockHolders, plantStoredPrimary, until } from '../../../ui/e2e/site/window-driver.mjs';
import assert from 'node:assert/strict';
import { program, testProgram, printerTool, screenshotTool, fakeHttpsTool, fakeHttpsCerts, storeTool, made, folders, run, start, test } from './window_support.mjs';

// The screenshots of the shipped window go here, to be looked at.
const SCREENSHOTS = process.env.SHELL_TEST_SCREENSHOTS ?? tmpdir();

test('the_shipped_window_opens_the_app_under_its_policy_keeps_its_data_and_reaches_the_hub', async () => {
  const { data, env } = folders();
  let driver = await Driver.start(program, ['--automation'], env);
  try {
    // The app's own start-up ran (it keeps a device id), and the page is the built front end's.
    const started = await until('the app start-up', async () => {
      const r = await driver.run(`return { id: localStorage.getItem('tezgaro-foundation-device-id'),
        root: document.getElementById('app') !== null, text: document.body.innerText,
        scripts: [...document.scripts].map((s) => new URL(s.src).pathname),
        sheets: [...document.styleSheets].map((s) => new URL(s.href).pathname) };`);
      return r.ok && r.v.id ? r.v : null;
    });
    assert.match(started.id, /^device-[0-9a-f-]{36}$/);
    assert.equal(started.root, true);
    assert.doesNotMatch(started.text, /Ön yüz bu derlemede yok/);
    assert.match(started.scripts[0], /^\/assets\/index-.+\.js$/);
    assert.deepEqual(started.sheets.slice(0, 3), ['/themes/dark.css', '/themes/mock-animate.css', '/themes/mock-style.css']);
    const shot = await driver.send('GET', `${driver.session}/screenshot`);
    const png = Buffer.from(shot, 'base64');
    assert.equal(png.subarray(1, 4).toString(), 'PNG');
    mkdirSync(SCREENSHOTS, { recursive: true });
    writeFileSync(join(SCREENSHOTS, 'shipped-window.png'), png);

    // The policy: an injected inline script does not run, and eval throws.
    assert.deepEqual(await driver.run(`
      const violated = new Promise((resolve) => document.addEventListener('securitypolicyviolation', (e) => resolve(e.violatedDirective), { once: true }));
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true;';
      document.head.appendChild(s);
      let evalError = null;
      try { eval('1 + 1'); } catch (e) { evalError = e.name; }
      return { directive: await violated, ran: window.__inlineRan === true, evalError };`),
      { ok: true, v: { directive: 'script-src-elem', ran: false, evalError: 'EvalError' } });

    // Files: a day archive in a made sub-folder; a way out of backups, closing the window and ending the program are refused.
    assert.deepEqual(await driver.run(`${ipc} return await ipc.call('fs', 'write_text_file', { path: 'days/1.json', contents: '{"day":1}' });`), { ok: true, v: null });
    assert.equal(readFileSync(join(data, 'com.tezgaro.pos', 'backups', 'days', '1.json'), 'utf8'), '{"day":1}');
    for (const [facility, operation, args, refusal] of [
      ['fs', 'write_text_file', { path: '../x', contents: 'x' }, null],
      ['window', 'close', {}, 'window.close izin verilmedi'],
      ['process', 'exit', { code: 0 }, 'process.exit izin verilmedi'],
    ]) {
      const refused = await driver.run(`${ipc} return await ipc.call(${JSON.stringify(facility)}, ${JSON.stringify(operation)}, ${JSON.stringify(args)});`);
      assert.equal(refused.ok, false, `${facility}.${operation}`);
      if (refusal) assert.equal(refused.e, refusal);
    }
    assert.equal(existsSync(join(data, 'com.tezgaro.pos', 'x')), false);

    // The primary from the page: its handshake answers the page's cross-origin fetch (its preflight and reply
    // carry the CORS headers for our origin), on loopback and, in the LAN namespace, at the register's LAN address.
    const lan = process.env.LANPEER_NS ? '198.18.0.1' : null;
    const info = await driver.run(`${ipc} return await ipc.invoke('start_primary_service', { options: { exposeLan: ${lan !== null} } });`);
    assert.equal(info.ok, true, JSON.stringify(info));
    for (const host of ['127.0.0.1', ...(lan ? [lan] : [])]) {
      const shake = await driver.run(`${ipc}
        const key = await ipc.invoke('get_terminal_secret');
        const r = await fetch('http://${host}:5984/_tezgaro/handshake', { headers: { 'X-Pairing-Key': key } });
        return { status: r.status, type: r.type, ok: typeof (await r.json()) === 'object' };`);
      // The terminal secret is a key of the loopback interface only: from the LAN the hub refuses it, in a
      // reply the page can read.
      assert.deepEqual(shake, { ok: true, v: { status: host === lan ? 401 : 200, type: 'cors', ok: true } }, host);
    }
    assert.deepEqual(await driver.script('return location.origin'), 'tezgaro://localhost');

    // IndexedDB outlives the program: written, the program ended, read by the next one.
    assert.deepEqual(await driver.run(`
      const db = await new Promise((resolve, reject) => { const o = indexedDB.open('kept', 1);
        o.onupgradeneeded = () => o.result.createObjectStore('s'); o.onsuccess = () => resolve(o.result); o.onerror = () => reject(o.error); });
      await new Promise((resolve, reject) => { const t = db.transaction('s', 'readwrite'); t.objectStore('s').put('değer', 'k'); t.oncomplete = resolve; t.onerror = () => reject(t.error); });
      db.close();
      return true;`), { ok: true, v: true });
  } finally {
    await driver.stop();
  }
  driver = await Driver.start(program, ['--automation'], env);
  try {
    assert.deepEqual(await driver.run(`
      const db = await new Promise((resolve, reject) => { const o = indexedDB.open('kept', 1);
        o.onsuccess = () => resolve(o.result); o.onerror = () => reject(o.error); });
      return await new Promise((resolve) => { const r = db.transaction('s').objectStore('s').get('k'); r.onsuccess = () => resolve(r.result); });`),
      { ok: true, v: 'değer' });
  } finally {
    await driver.stop();
  }
});

// A register enrolled and set up as the primary before: its stored records (encrypted under the native key as
// the app keeps them) lead the app at start past the sign-in and the role choice, through the start of its own
// hub, to the staff login, with no platform reachable. `secrets`: more secure records to store beside them.
// Returns the views the page went through.
async function startAsStoredPrimary(driver, secrets = {}) {
  await plantStoredPrimary(driver, { secrets });
  await driver.script('location.reload()');
  const views = [];
  const view = await until('the staff login', async () => {
    const v = await driver.script("return document.querySelector('.app-root')?.getAttribute('data-view') ?? null").catch(() => null);
    if (v) views.push(v);
    return v === 'staff-login' ? v : null;
  }, 120000);
  assert.equal(view, 'staff-login');
  // Past the first sync: the login itself shows (the store has no staff yet, so the first manager's form).
  const phase = await until('the login screen', async () => (await driver.script("return document.querySelector('.manager-form, .view-login')?.dataset.phase ?? null").catch(() => null)) === 'manager_setup' || null, 120000);
  assert.equal(phase, true);
  return views;
}

test('the_shipped_window_with_a_stored_primary_role_reaches_the_staff_login', async () => {
  const { env } = folders();
  const driver = await Driver.start(program, ['--automation'], env);
  try {
    const views = await startAsStoredPrimary(driver);
    // It never asked for its role, and its own hub answers on loopback.
    assert.equal(views.includes('select'), false, views.join(', '));
    const hub = await driver.run(`${ipc}
      const key = await ipc.invoke('get_terminal_secret');
      return (await fetch('http://127.0.0.1:5984/_tezgaro/handshake', { headers: { 'X-Pairing-Key': key } })).status;`);
    assert.deepEqual(hub, { ok: true, v: 200 });
    mkdirSync(SCREENSHOTS, { recursive: true });
    writeFileSync(join(SCREENSHOTS, 'stored-primary-login.png'), Buffer.from(await driver.send('GET', `${driver.session}/screenshot`), 'base64'));
  } finally {
    await driver.stop();
  }
});

// A capture printer on loopback; its jobs as text.
function fakePrinter(tool) {
  const dir = mkdtempSync(join(tmpdir(), 'tezgaro-shell-printer-'));
  made.push(dir);
  const child = spawn(tool, ['--mode', 'capture', '--host', '127.0.0.1', '--port', '0', '--dir', dir], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  child.stdout.on('data', (d) => { out += d; });
  const port = until('the printer', () => Number(/^listening (\d+)/m.exec(out)?.[1]) || null);
  const jobs = () => readdirSync(dir).filter((f) => /^job-\d+\.bin$/.test(f)).sort().map((f) => readFileSync(join(dir, f), 'latin1')).join('');
  return { port, jobs, stop: () => child.kill('SIGTERM') };
}

const STORE_META = { schemaVersion: 1, createdAt: '2026-03-31T08:00:00.000Z', updatedAt: '2026-03-31T08:00:00.000Z', deviceId: 'device-1', tenantId: 'loc-shell' };

// A store of one table as its hub holds it: a manager (PIN 1357), "Masa 1" in "Salon" and a day open; and the
// makers of its categories, products and settings.
function storeOfOneTable() {
  const meta = STORE_META;
  const rights = { components: { store: true, cashbox: true, endoftheday: true, reports: true, settings: true }, cancelCheck: true, cancelProduct: true,
    discount: true, payment: true, end: true, moveTable: true, moveProduct: true, giveFree: true, undoPayment: true, acceptOrder: true, reopenCheck: true };
  const category = (id, name, printer, order) => ({ _id: id, db_name: 'categories', type: 'category', name, description: '', status: 1, printer, order, tags: '', ...meta });
  const product = (id, name, cat, priceKurus) => ({ _id: id, db_name: 'products', cat_id: cat, type: 1, description: '', name, priceKurus, status: 1, tax_value: 10, barcode: 0, notes: '', ...meta });
  const setting = (key, value) => ({ _id: `settings-${key}`, db_name: 'settings', key, value, updatedAt: '2026-12-17T10:00:00.000Z' });
  const docs = [
    { _id: 'g1', db_name: 'users_group', type: 'user_group', name: 'Yönetici', description: '', auth: rights, status: 1, timestamp: 1, ...meta },
    { _id: 'u1', db_name: 'users', type: 'user', name: 'Ali', role: 'Yönetici', role_id: 'g1', pincode: '1357', status: 1, timestamp: 1, ...meta },
    { _id: 'floor-salon', db_name: 'floors', type: 'floor', name: 'Salon', description: '', status: 1, timestamp: 1, special: 0,
      conditions: { air: false, cigarate: false, reservation: false, music: false, events: false }, ...meta },
    { _id: 'tbl-01', db_name: 'tables', type: 'table', name: 'Masa 1', floor_id: 'floor-salon', capacity: 4, description: '', status: 1, timestamp: 1, customers: [], ...meta },
    { _id: 'business-day-event:dayopen0001', type: 'business_day_event', db_name: 'business_day_events', schemaVersion: 1, operationId: 'dayopen0001',
      eventType: 'business_day_opened', terminalId: 'T1', actorId: 'u1', occurredAt: new Date().toISOString(), payload: { label: 'bugün' }, tenantId: 'loc-shell' },
  ];
  return { docs, category, product, setting };
}

// The page's own hub, with the terminal secret.
async function hubOf(driver) {
  const secret = (await driver.run(`${ipc} return await ipc.invoke('get_terminal_secret');`)).v;
  return (path, init = {}) => fetch(`http://127.0.0.1:5984${path}`, { ...init, headers: { 'X-Pairing-Key': secret, 'Content-Type': 'application/json' } });
}

// The check events the hub holds once `done` says they are all there.
async function checkEventsOnHub(hub, done) {
  return until('the check events on the server', async () => {
    const rows = (await (await hub(`/alldata/_all_docs?include_docs=true&startkey=${encodeURIComponent('"check-event:"')}&endkey=${encodeURIComponent('"check-event:\uffff"')}`)).json()).rows;
    const all = rows.map((r) => r.doc);
    return done(all) ? all : null;
  });
}

// The store written to the register's hub, the register started again on it, and the manager signed in with
// 1357 on the pad: the dashboard.
async function signInOverStore(driver, hub, docs) {
  const saved = await hub('/alldata/_bulk_docs', { method: 'POST', body: JSON.stringify({ docs }) });
  assert.equal(saved.status, 201, await saved.text());
  await driver.script('location.reload()');
  await until('the staff pad', async () => (await driver.script("return document.querySelector('.view-login')?.dataset.phase ?? null").catch(() => null)) === 'ready', 120000);
  const { click, textOf } = pageSteps(driver);
  for (const d of '1357') await click('.view-login .digit', d);
  await textOf('.app-root[data-view=dashboard]');
}

// What the window showed when a case went wrong: a screenshot and the page's text.
async function showFailure(driver, shot, name) {
  await shot(name).catch(() => {});
  console.log(`the page showed: ${(await driver.script('return document.body.innerText').catch(() => '')) ?? ''}`);
}

// What a person does in the window: a screenshot of the whole screen as the X server has it (once the page has
// painted what it shows), clicks on what the page shows once it shows it, typing, and reading a text.
function pageSteps(driver) {
  const shots = [];
  // The whole screen as the X server has it, through the screenshot tool, once the page has painted what it shows.
  const shot = async (name) => {
    const file = join(SCREENSHOTS, `${name}.png`);
    await driver.run('await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));');
    assert.equal((await run(screenshotTool, [file], process.env)).status, 0, name);
    shots.push(file);
  };
  const { click, clicks, type, textOf } = hands(driver);
  return { shots, shot, click, clicks, type, textOf };
}

test('the_shipped_window_as_a_stored_primary_sends_an_order_to_the_kitchen_takes_cash_and_shows_the_till_and_the_day', async () => {
  const { env } = folders();
  const mutfak = fakePrinter(printerTool);
  const bar = fakePrinter(printerTool);
  const driver = await Driver.start(program, ['--automation'], env);
  const { shots, shot, click, clicks, type, textOf } = pageSteps(driver);
  try {
    mkdirSync(SCREENSHOTS, { recursive: true });
    await driver.send('POST', `${driver.session}/timeouts`, { script: 120000 });
    await startAsStoredPrimary(driver);
    const hub = await hubOf(driver);
    // The store as its own hub holds it: a manager, a table, a day open, two categories on two printers.
    const { docs: store, category, product, setting } = storeOfOneTable();
    const docs = [
      ...store,
      { _id: 'cat-market', db_name: 'cashbox_categories', type: 'cashbox_category', name: 'Market', description: '', timestamp: 1, ...STORE_META },
      category('cat-grill', 'Izgara', 'Mutfak', 1),
      category('cat-drink', 'İçecek', 'Bar', 2),
      product('p-adana', 'Adana Kebap', 'cat-grill', 4500),
      product('p-sis', 'Kuzu Sis', 'cat-grill', 5095),
      product('p-ayran', 'Ayran Buyuk', 'cat-drink', 2750),
      setting('Printers', [{ name: 'Mutfak', device_port: `127.0.0.1:${await mutfak.port}` }, { name: 'Bar', device_port: `127.0.0.1:${await bar.port}` }]),
      setting('PrintAutomation', { autoPrintOrders: true, autoPrintPayments: false }),
    ];
    // The register started again with its store on its hub: the manager's PIN on the pad.
    await signInOverStore(driver, hub, docs);

    // "Satış" → "Masa 1" → three items → "Gönder": every line on its category's printer, by the native worker.
    await clicks(['.navbar-tz .nav-link', 'Satış'], '.table-card[data-table="Masa 1"]', ['.order-entry .oe-category', 'Izgara'],
      '.oe-product[data-product="Adana Kebap"]', '.oe-product[data-product="Kuzu Sis"]', ['.order-entry button', 'Kategorilere Dön'],
      ['.order-entry .oe-category', 'İçecek'], '.oe-product[data-product="Ayran Buyuk"]');
    // The window is narrow: the check is on its tab.
    await click('.oe-tabs button', 'Adisyon');
    assert.equal(await textOf('[data-total="grand"]'), '123,45 TL');
    await shot('window-order-entry');
    await click('.oe-actions button', 'Gönder');
    await until('every line on its printer', () => {
      const [m, b] = [mutfak.jobs(), bar.jobs()];
      return m.includes('Adana Kebap') && m.includes('Kuzu Sis') && b.includes('Ayran Buyuk');
    });
    assert.ok(!bar.jobs().includes('Adana Kebap'), 'a kitchen line went to the bar');

    // "Ödeme Al", 2 0 0 → "Para Üstü" 76,55 TL, cash, "Hesabı Kapat" → the table free on the dashboard.
    await textOf('.table-card[data-table="Masa 1"]:not(.table-card--free)');
    await clicks('.table-card[data-table="Masa 1"]', ['.oe-tabs button', 'Adisyon']);
    await textOf('.oe-row-sent');
    await click('.oe-cart-foot button', 'Ödeme Al');
    // The narrow payment screen: the whole check selected from the sheet's bar, then the keypad.
    await click('.payment .sheet-peek button', 'Ödeme Al');
    for (const key of '200') await click(`.payment .pay-keypad button[data-key="${key}"]`);
    assert.equal(await textOf('[data-amount="change"]'), '76,55 TL');
    await shot('window-payment');
    await clicks('.pay-methods button[data-method="cash"]', ['.pay-methods button', 'Hesabı Kapat']);
    await textOf('.table-card[data-table="Masa 1"].table-card--free');
    await shot('window-dashboard-after-close');
    const events = await checkEventsOnHub(hub, (all) => all.some((e) => e.eventType === 'ticket_closed'));
    assert.deepEqual(events.map((e) => e.eventType).sort(), ['payment_recorded', 'ticket_closed', 'ticket_line_added', 'ticket_line_added', 'ticket_line_added', 'ticket_opened']);
    assert.equal(events.find((e) => e.eventType === 'payment_recorded').payload.amount, 12345);

    // "Kasa": an expense and its reversal show.
    await clicks(['.navbar-tz .nav-link', 'Kasa'], ['.view-cashbox button', 'Gider Ekle']);
    await textOf('select option[value=cat-market]');
    await type("input[placeholder='Açıklama...']", 'Ekmek');
    await type('input[inputmode=decimal]', '12,50');
    await click('button', 'Kaydet');
    assert.match(await textOf('.view-cashbox tr.cashbox-expense-row'), /Ekmek/);
    await click(".view-cashbox button[aria-label='İptal et: Ekmek']");
    await type("input[placeholder='Neden iptal ediliyor?']", 'yanlış');
    await click('button', 'Hareketi İptal Et');
    await textOf('.view-cashbox .badge', 'İptal kaydı');
    await until('the reversal in the totals', async () => /Gider: 0,00 TL/.test(await textOf('.view-cashbox .totals')));
    await shot('window-cashbox');

    // "Gün Sonu": the open day, closed with "Gün Sonu Yap", and the next one opened.
    await clicks(['.navbar-tz .nav-link', 'Gün Sonu']);
    await textOf('.view-end-day [data-day-status=open]');
    await shot('window-end-day');
    await clicks(['.view-end-day button', 'Gün Sonu Yap'], ['[role=alertdialog] button', 'Devam Et']);
    // The close's note, the day's Z row, and the next day opened at once.
    assert.match(await textOf('.banner span', 'İş günü kapatıldı ve arşivlendi'), /^İş günü kapatıldı ve arşivlendi — yeni iş günü otomatik açıldı\./);
    assert.match(await textOf('.view-end-day tr[data-endday]'), /123,45 TL[\s\S]*Nakit: 123,45 TL[\s\S]*1 Adet/);
    await textOf('.view-end-day [data-day-status=open]');
    await shot('window-end-day-closed');
    console.log(`screenshots: ${shots.join(' ')}`);
  } catch (error) {
    await showFailure(driver, shot, 'window-failed');
    throw error;
  } finally {
    await driver.stop();
    mutfak.stop();
    bar.stop();
  }
});

// The outside services as one scripted HTTPS fake on loopback (its log of requests read back), and a proxy that
// tunnels the page's requests for the platform's host to it (the web view takes the fake's certificate for that
// host alone), so that the platform's health check answers the register.
async function outsideServices(script) {
  const dir = mkdtempSync(join(tmpdir(), 'tezgaro-shell-outside-'));
  made.push(dir);
  writeFileSync(join(dir, 'script.json'), JSON.stringify(script));
  const log = join(dir, 'requests.jsonl');
  const fake = spawn(fakeHttpsTool, ['--cert', join(fakeHttpsCerts, 'server.pem'), '--key', join(fakeHttpsCerts, 'server.key'),
    '--script', join(dir, 'script.json'), '--log', log], { stdio: ['ignore', 'pipe', 'inherit'] });
  let out = '';
  fake.stdout.on('data', (d) => { out += d; });
  const port = await until('the outside service', () => Number(out.split('\n')[0]) || null);
  const platformHost = new URL(PLATFORM_HEALTH).host;
  const proxy = await hostTunnel({ [platformHost.split(':')[0]]: { host: '127.0.0.1', port } });
  return {
    port,
    proxy: proxy.url,
    platformHost: platformHost.split(':')[0],
    tunnelled: proxy.asked,
    requests: () => (existsSync(log) ? readFileSync(log, 'utf8').trim().split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
    stop: () => { fake.kill('SIGTERM'); return proxy.close(); },
  };
}

// The build's platform address, as the page probes it.
const PLATFORM_HEALTH = `${JSON.parse(readFileSync(new URL('../../../ui/package.json', import.meta.url), 'utf8')).config.platformBase}/healthz`;
const INPOS_HOST = 'api.inpos.example';
const INPOS_PASSWORD = 'S3cr3t-Parola!';

test('the_test_window_as_a_stored_primary_takes_a_card_on_the_terminal_and_closes_the_check', async () => {
  const outside = await outsideServices([
    { method: 'GET', path: new URL(PLATFORM_HEALTH).pathname, headers: { 'Access-Control-Allow-Origin': '*' }, body: 'ok' },
    { method: 'POST', path: '/api/login', body: '{"token":"tok-1"}' },
    { method: 'POST', path: '/api/addOrder', body: '{"id":"ord-1","status":"OPEN","totalAmount":280.0}' },
    // Answered after a while, so the dialog is seen waiting.
    { method: 'GET', path: '/api/getOrderById', delayMs: 3000, body: '{"id":"ord-1","status":"APPROVED","totalAmount":280.0,"receipt":{"no":"R-77"}}' },
  ]);
  const { env } = folders();
  // The inPOS client of the test build goes to the fake through its connect hook; only the page uses the proxy.
  const cardEnv = { ...env, TEZGARO_TEST_CONNECT_TO: `${INPOS_HOST}:443:127.0.0.1:${outside.port}`,
    TEZGARO_TEST_OUTSIDE_CAINFO: join(fakeHttpsCerts, 'ca.pem'),
    https_proxy: outside.proxy, no_proxy: `127.0.0.1,localhost,${INPOS_HOST}` };
  const driver = await Driver.start(testProgram, ['--automation'], cardEnv,
    { certificates: [{ host: outside.platformHost, certificateFile: join(fakeHttpsCerts, 'server.pem') }] });
  const { shots, shot, click, clicks, textOf } = pageSteps(driver);
  try {
    mkdirSync(SCREENSHOTS, { recursive: true });
    await driver.send('POST', `${driver.session}/timeouts`, { script: 120000 });
    await startAsStoredPrimary(driver, { inpos_password: INPOS_PASSWORD });
    const hub = await hubOf(driver);
    // The store: one table, a 280,00 TL product, and the terminal enabled with one default device.
    const { docs: store, category, product } = storeOfOneTable();
    const docs = [
      ...store,
      category('cat-grill', 'Izgara', '', 1),
      product('p-adana', 'Adana Kebap', 'cat-grill', 28000),
      // As the register's own settings page writes it.
      { _id: 'settings-PaymentTerminal', ...STORE_META, db_name: 'settings', type: 'settings', key: 'PaymentTerminal', description: 'Ödeme Terminali (inPOS)',
        timestamp: Date.now(), value: { enabled: true, url: `https://${INPOS_HOST}`, email: 'kasa@lokanta.example', vkn: '1234567890', matchId: 'm-1',
          devices: [{ csn: 'CSN-0001', alias: 'Kasa', isActive: true, isDefault: true, matchId: 'm-1' }] } },
    ];
    await signInOverStore(driver, hub, docs);

    // "Satış" → "Masa 1" → Adana Kebap → "Gönder"; then its check → "Ödeme Al" → "Kart": the card-charge dialog.
    await clicks(['.navbar-tz .nav-link', 'Satış'], '.table-card[data-table="Masa 1"]', ['.order-entry .oe-category', 'Izgara'],
      '.oe-product[data-product="Adana Kebap"]', ['.oe-tabs button', 'Adisyon'], ['.oe-actions button', 'Gönder']);
    await textOf('.table-card[data-table="Masa 1"]:not(.table-card--free)');
    await clicks('.table-card[data-table="Masa 1"]', ['.oe-tabs button', 'Adisyon']);
    await textOf('.oe-row-sent');
    await clicks(['.oe-cart-foot button', 'Ödeme Al'], ['.payment .sheet-peek button', 'Ödeme Al']);
    // "Kart" is enabled once the platform's health check has answered.
    await click('.pay-methods button[data-method="card"]');
    assert.match(await textOf('.charge-dialog', 'Terminal cevabı bekleniyor…'), /Terminal Ödeme Onayı[\s\S]*280,00 TL[\s\S]*Masa 1/);
    await shot('window-card-dialog');
    // The terminal approves on its first read: the dialog goes and the check can be closed.
    await textOf('.pay-methods button', 'Hesabı Kapat');
    assert.equal(await driver.script("return document.querySelector('.charge-dialog') === null"), true);
    await shot('window-card-approved');
    await click('.pay-methods button', 'Hesabı Kapat');
    await textOf('.table-card[data-table="Masa 1"].table-card--free');
    await shot('window-card-closed');

    const events = await checkEventsOnHub(hub, (all) => all.some((e) => e.eventType === 'ticket_closed'));
    const paid = events.filter((e) => e.eventType === 'payment_recorded');
    assert.deepEqual(paid.map((e) => [e.payload.method, e.payload.amount]), [['card', 28000]]);
    const sent = outside.requests().filter((r) => r.target.startsWith('/api/'));
    assert.deepEqual(sent.slice(0, 3).map((r) => `${r.method} ${r.target.split('?')[0]}`), ['POST /api/login', 'POST /api/addOrder', 'GET /api/getOrderById']);
    const add = sent.find((r) => r.target === '/api/addOrder');
    assert.equal(JSON.parse(add.body).name, 'Masa: Masa 1');
    assert.equal(add.headers.find(([n]) => n.toLowerCase() === 'idempotency-key')[1], `${paid[0].aggregateId}:${paid[0].operationId.replace(/-pay$/, '')}`);
    assert.deepEqual(JSON.parse(sent[0].body), { email: 'kasa@lokanta.example', password: INPOS_PASSWORD });
    // The inPOS requests came through the build's connect hook, never through the page's proxy.
    assert.deepEqual([...new Set(outside.tunnelled)], [`${outside.platformHost}:443`]);
    console.log(`screenshots: ${shots.join(' ')}`);
  } catch (error) {
    await showFailure(driver, shot, 'window-card-failed');
    throw error;
  } finally {
    await driver.stop();
    outside.stop();
  }
});

test('the_shipped_window_as_a_stored_primary_ended_by_sigterm_with_writes_and_feeds_in_flight_leaves_its_store_closed_and_verified', async () => {
  const { data, runtime, env } = folders();
  const driver = await Driver.start(program, ['--automation'], env);
  try {
    await startAsStoredPrimary(driver);
    const hub = await hubOf(driver);
    const feeds = ['continuous', 'continuous', 'longpoll'].map((feed) => {
      const stop = new AbortController();
      hub(`/alldata/_changes?feed=${feed}&since=now&heartbeat=1000`, { signal: stop.signal }).then((r) => r.text()).catch(() => {});
      return stop;
    });
    let answered = 0;
    let ending = false;
    const writer = async (w) => {
      for (let round = 0; !ending; round++) {
        const docs = Array.from({ length: 20 }, (_, i) => ({ _id: `w${w}-r${round}-d${i}`, body: 'x'.repeat(300 + ((w * 131 + round * 17 + i * 977) % 5700)) }));
        const r = await hub('/alldata/_bulk_docs', { method: 'POST', body: JSON.stringify({ docs }) }).catch(() => null);
        if (r?.status === 201) answered++;
        await r?.arrayBuffer().catch(() => {});
      }
    };
    const writers = [0, 1, 2, 3, 4, 5].map(writer);
    await until('writes answered', () => answered >= 120);
    // The program itself, not the driver's session: the service's stop on SIGTERM.
    const [pid] = lockHolders(runtime);
    process.kill(pid, 'SIGTERM');
    await until('the program to end', () => { try { return readFileSync(`/proc/${pid}/stat`, 'utf8').replace(/^.*\) /s, '')[0] === 'Z'; } catch { return true; } }, 120000);
    ending = true;
    for (const f of feeds) f.abort();
    await Promise.all(writers);
    const store = join(data, 'com.tezgaro.pos', 'alldata.tlvd');
    const flags = readFileSync(store).subarray(9, 10)[0];
    assert.equal(flags & 2, 0, `the store was left marked in use (flags ${flags})`);
    const verified = await run(storeTool, ['verify', store], process.env);
    assert.equal(verified.status, 0, verified.stdout + verified.stderr);
  } finally {
    await driver.stop();
  }
});
