// The headless primary with its workers, written to by PouchDB as a register writes, printing on test printers:
// an order pushed in three batches prints every line once; a printer entry without an address leaves the other
// printer printing; a printer that never reads its slip makes the ticket "DISPATCH_FAILED", and a resend prints
// it once the printer is mended; a printer out of paper has not printed; a printer that never reads holds up
// none of the others' slips.
'use strict';

const assert = require('node:assert/strict');
const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');
const { test, after } = require('node:test');

const interop = path.resolve(__dirname, '../../../../../tests/interop');
const { PouchDB, memory } = require(path.join(interop, 'server'));

const HUBD = process.env.HUBD_BIN;
const PRINTER = process.env.FAKE_PRINTER_BIN;
const children = [];
const folders = [];

after(() => {
  for (const child of children) if (child.exitCode === null) child.kill('SIGTERM');
  for (const folder of folders) fs.rmSync(folder, { recursive: true, force: true });
});

function folder() {
  const made = fs.mkdtempSync(path.join(os.tmpdir(), 'tezgaro-kitchen-'));
  folders.push(made);
  return made;
}

// Starts a program and resolves with the first match of `pattern` in its output.
function started(binary, args, pattern, onLine = () => {}) {
  const child = spawn(binary, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  children.push(child);
  const lines = readline.createInterface({ input: child.stdout });
  const errors = readline.createInterface({ input: child.stderr });
  return new Promise((resolve, reject) => {
    child.once('exit', (code) => reject(new Error(`${path.basename(binary)} ended with ${code}`)));
    const read = (line) => {
      onLine(line);
      const found = pattern.exec(line);
      if (found) resolve({ child, found });
    };
    lines.on('line', read);
    errors.on('line', read);
  });
}

async function until(what, check) {
  for (let i = 0; i < 300; i += 1) {
    const value = await check();
    if (value) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error(`gave up waiting for ${what}`);
}

// The till's kitchen events once there are `count` of them.
function eventsOnce(till, what, count) {
  return until(what, async () => {
    const found = await till.events();
    return found.length === count ? found : null;
  });
}

async function printer(mode = 'capture') {
  const dir = folder();
  const { found } = await started(PRINTER, ['--mode', mode, '--port', '0', '--dir', dir], /^listening (\d+)$/);
  const jobs = () =>
    fs
      .readdirSync(dir)
      .filter((name) => /^job-\d+\.bin$/.test(name))
      .sort()
      .map((name) => fs.readFileSync(path.join(dir, name), 'latin1'));
  return { address: `127.0.0.1:${found[1]}`, jobs };
}

async function hub() {
  const data = folder();
  const log = [];
  const { found } = await started(
    HUBD,
    ['--data', data, '--port', '0', '--tenant', 'T1', '--workers'],
    /hazır (http:\/\/[0-9.:]+)/,
    (line) => log.push(line),
  );
  const key = fs.readFileSync(path.join(data, 'hub-secret'), 'utf8').trim();
  const url = `${found[1]}/alldata`;
  const fetchWithKey = (target, options) => {
    options.headers.set('X-Pairing-Key', key);
    return PouchDB.fetch(target, options);
  };
  const remote = new PouchDB(url, { skip_setup: true, fetch: fetchWithKey });
  const local = memory(`till-${children.length}`);
  const push = async (docs) => {
    await local.bulkDocs(docs);
    const pushed = await local.replicate.to(remote);
    assert.equal(pushed.doc_write_failures, 0, JSON.stringify(pushed.errors));
  };
  const events = async () => {
    const all = await remote.allDocs({ include_docs: true, startkey: 'kitchen-event:', endkey: 'kitchen-event:\uffff' });
    return all.rows.map((row) => row.doc);
  };
  return { push, events, local, log };
}

function setting(key, value, second = 0) {
  return {
    _id: `settings-${key}-${second}`,
    db_name: 'settings',
    key,
    value,
    updatedAt: `2026-12-17T10:00:0${second}.000Z`,
  };
}

function day(printers) {
  return [
    {
      _id: 'business-day-event:day-0001',
      db_name: 'business_day_events',
      eventType: 'business_day_opened',
      occurredAt: '2026-12-17T08:00:00.000Z',
      tenantId: 'T1',
    },
    { _id: 't12', db_name: 'tables', name: 'Masa 12' },
    { _id: 'cat-grill', db_name: 'categories', printer: 'Mutfak' },
    { _id: 'cat-drink', db_name: 'categories', printer: 'Bar' },
    { _id: 'p-food', db_name: 'products', cat_id: 'cat-grill' },
    { _id: 'p-drink', db_name: 'products', cat_id: 'cat-drink' },
    setting('Printers', printers),
    setting('PrintAutomation', { autoPrintOrders: true, autoPrintPayments: false }),
  ];
}

function event(order, suffix, type, payload) {
  return {
    _id: `check-event:${order}-${suffix}`,
    actorId: 'staff-1',
    aggregateId: `check-${order}`,
    businessDayId: 'business-day-event:day-0001',
    db_name: 'check_events',
    eventType: type,
    occurredAt: '2026-12-17T18:05:00.000Z',
    operationId: `${order}-${suffix}`,
    payload,
    schemaVersion: 2,
    tenantId: 'T1',
    terminalId: 'till-1',
    type: 'check_event',
  };
}

const opening = (order) => event(order, 'open', 'ticket_opened', { tableId: 't12' });
const line = (order, n, product, name, extra = {}) =>
  event(order, `line-${n}`, 'ticket_line_added', {
    lineId: `line-${order}-line-${n}`,
    productId: product,
    productNameSnapshot: name,
    quantity: 1,
    ...extra,
  });

test('an order pushed in three batches prints every line once', async () => {
  const mutfak = await printer();
  const bar = await printer();
  const till = await hub();
  await till.push(
    day([
      { name: 'Mutfak', device_port: mutfak.address },
      { name: 'Bar', device_port: bar.address },
    ]),
  );
  const names = ['Adana Kebap', 'Mercimek Corbasi', 'Lahmacun', 'Ayran', 'Salgam'];
  await till.push([opening('B1'), line('B1', 1, 'p-food', names[0]), line('B1', 2, 'p-food', names[1])]);
  await until('the first slip', () => mutfak.jobs().length === 1);
  await till.push([line('B1', 3, 'p-food', names[2])]);
  await till.push([line('B1', 4, 'p-drink', names[3]), line('B1', 5, 'p-drink', names[4])]);
  await until('the late lines', () => mutfak.jobs().length === 2 && bar.jobs().length === 1);

  const printed = [...mutfak.jobs(), ...bar.jobs()].join('');
  for (const name of names) assert.equal(printed.split(name).length - 1, 1, `${name} in ${printed}`);
  assert.match(mutfak.jobs()[1], /Lahmacun/);
  const events = await eventsOnce(till, 'three events', 3);
  for (const e of events) assert.equal(e.status, 'DISPATCHED', e._id);
});

test('a printer entry without an address leaves the other printer printing', async () => {
  const bar = await printer();
  const till = await hub();
  await till.push(
    day([
      { name: 'Mutfak', device_port: null },
      { name: 'Bar', device_port: bar.address },
    ]),
  );
  await till.push([opening('N1'), line('N1', 1, 'p-food', 'Adana Kebap'), line('N1', 2, 'p-drink', 'Ayran')]);
  await until('the bar slip', () => bar.jobs().length === 1);
  assert.match(bar.jobs()[0], /Ayran/);
  const events = await eventsOnce(till, 'both events', 2);
  const outcome = Object.fromEntries(events.map((e) => [e.ticketId, e.status]));
  assert.deepEqual(outcome, {
    'kitchen-ticket:pos-N1@Bar': 'DISPATCHED',
    'kitchen-ticket:pos-N1@Mutfak': 'DISPATCH_FAILED',
  });
  assert.equal(till.log.filter((l) => l.includes('Yazıcı adresi okunamadı (Mutfak)')).length, 1);
});

test('a slip the printer never read is not dispatched, and a resend prints it', async () => {
  const stalled = await printer('stall');
  const mended = await printer();
  const till = await hub();
  await till.push(day([{ name: 'Mutfak', device_port: stalled.address }]));
  // An ordinary slip: it fits the kernel's buffers, so only the printer's silence tells it was never read.
  await till.push([opening('S1'), line('S1', 1, 'p-food', 'Yemek 12')]);
  const failed = await until('the failed dispatch', async () => (await till.events()).find((e) => e.status === 'DISPATCH_FAILED'));
  assert.equal(failed.attempt, 1);
  assert.match(failed.detail, /^printer_send could not flush .*did not take the job to its end$/);
  assert.equal((await till.events()).length, 1);

  const newer = setting('Printers', [{ name: 'Mutfak', device_port: mended.address }], 1);
  await till.push([
    newer,
    {
      _id: `kitchen-event:${failed.ticketId}:RESEND_REQUESTED:1`,
      db_name: 'kitchen_events',
      type: 'kitchen_event',
      ticketId: failed.ticketId,
      checkId: failed.checkId,
      status: 'RESEND_REQUESTED',
      kitchenDeviceId: 'till-1',
      occurredAt: '2026-12-17T18:06:00.000Z',
      attempt: 1,
      tenantId: 'T1',
    },
  ]);
  await until('the resent slip', () => mended.jobs().length === 1);
  assert.match(mended.jobs()[0], /Yemek 12/);
  await until('the DISPATCHED event', async () => (await till.events()).some((e) => e.status === 'DISPATCHED'));
});

// A hub whose Mutfak printer is in `mode`, beside a Bar printer that prints.
async function besideBar(mode) {
  const mutfak = await printer(mode);
  const bar = await printer();
  const till = await hub();
  await till.push(
    day([
      { name: 'Mutfak', device_port: mutfak.address },
      { name: 'Bar', device_port: bar.address },
    ]),
  );
  return { mutfak, bar, till };
}

test('a printer out of paper has not printed, and the printer beside it prints on', async () => {
  const { mutfak: empty, bar, till } = await besideBar('paper-end');
  await till.push([opening('P1'), line('P1', 1, 'p-food', 'Adana Kebap'), line('P1', 2, 'p-drink', 'Ayran')]);
  const events = await eventsOnce(till, 'both events', 2);
  const outcome = Object.fromEntries(events.map((e) => [e.ticketId, [e.status, e.detail]]));
  assert.deepEqual(outcome, {
    'kitchen-ticket:pos-P1@Bar': ['DISPATCHED', undefined],
    'kitchen-ticket:pos-P1@Mutfak': ['DISPATCH_FAILED', `printer_send: ${empty.address} is not ready: paper end`],
  });
  assert.match(bar.jobs()[0], /Ayran/);
});

test('a printer that never reads holds up no other printer', async () => {
  const { bar, till } = await besideBar('stall');
  await till.push([opening('G1'), line('G1', 1, 'p-food', 'Adana Kebap'), line('G1', 2, 'p-drink', 'Ayran')]);
  await until('the first bar slip', () => bar.jobs().length === 1);
  await till.push([line('G2', 1, 'p-drink', 'Salgam')]);
  await until('the second bar slip', () => bar.jobs().length === 2);
  assert.match(bar.jobs()[1], /Salgam/);
  const events = await eventsOnce(till, 'three events', 3);
  const outcome = Object.fromEntries(events.map((e) => [e.ticketId, e.status]));
  assert.deepEqual(outcome, {
    'kitchen-ticket:pos-G1@Bar': 'DISPATCHED',
    'kitchen-ticket:pos-G1@Mutfak': 'DISPATCH_FAILED',
    'kitchen-ticket:pos-G2@Bar': 'DISPATCHED',
  });
});
