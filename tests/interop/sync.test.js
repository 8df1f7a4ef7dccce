// A live, retrying sync between PouchDB and `dorvikdb serve` carries a change each way. The wait is bounded
// generously so that a loaded machine does not fail it; the time each change took is reported.
'use strict';

const assert = require('node:assert/strict');
const { test, before, after } = require('node:test');
const { PouchDB, Server, memory, fetchJson } = require('./server');

// The bound on each wait; the figure that matters is the one printed (under 2 s on an idle machine).
const WAIT_BOUND_MS = 60_000;

const server = new Server();

before(async () => {
  await server.start();
});

after(async () => {
  await server.close();
});

// Resolves with the elapsed milliseconds once the sync reports a change in `direction` holding `id`.
function changeOf(sync, direction, id) {
  const started = Date.now();
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no ${direction} of ${id} within ${WAIT_BOUND_MS} ms`)), WAIT_BOUND_MS);
    sync.on('change', (info) => {
      if (info.direction !== direction) return;
      if (!info.change.docs.some((doc) => doc._id === id)) return;
      clearTimeout(timer);
      resolve(Date.now() - started);
    });
    sync.on('error', (err) => {
      clearTimeout(timer);
      reject(err);
    });
  });
}

test('a live sync carries a change each way', async () => {
  const local = memory('live');
  const sync = PouchDB.sync(local, server.remote(), { live: true, retry: true });
  try {
    const pushed = changeOf(sync, 'push', 'from-register');
    await local.put({ _id: 'from-register', type: 'check-event', n: 1 });
    const pushMs = await pushed;
    const onServer = await fetchJson(`${server.url}/from-register`);
    assert.equal(onServer.status, 200);

    const pulled = changeOf(sync, 'pull', 'from-server');
    const written = await fetchJson(server.url, {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ _id: 'from-server', type: 'check-event', n: 2 }),
    });
    assert.equal(written.status, 201);
    const pullMs = await pulled;
    assert.equal((await local.get('from-server')).n, 2);
    console.log(`# live sync: push ${pushMs} ms, pull ${pullMs} ms (each within 2000 ms expected)`);
  } finally {
    await stopped(sync);
  }
});

// Cancels the sync and waits until it has stopped, so that its live requests end before the server does.
async function stopped(sync) {
  let timer;
  const complete = new Promise((resolve, reject) => {
    timer = setTimeout(() => reject(new Error(`the sync did not stop within ${WAIT_BOUND_MS} ms`)), WAIT_BOUND_MS);
    sync.once('complete', resolve);
  });
  sync.cancel();
  try {
    await complete;
  } finally {
    clearTimeout(timer);
  }
}
