// Starts `dorvikdb serve` on a fresh data folder and a loopback port, restarts it on the same folder and port,
// and builds the PouchDB the front end uses (in-memory and HTTP adapters, replication, find).
'use strict';

const { spawn } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const PouchDB = require('pouchdb-core')
  .plugin(require('pouchdb-adapter-memory'))
  .plugin(require('pouchdb-adapter-http'))
  .plugin(require('pouchdb-replication'))
  .plugin(require('pouchdb-find'));

const BINARY = process.env.DORVIKDB_BIN || path.resolve(__dirname, '../../build/bin/dorvikdb');
const DB_NAME = 'alldata';

class Server {
  // `binary` and `args` name another build of the server (one with the business-day guard); the data folder
  // and port options follow `args`.
  constructor({ binary = BINARY, args = ['serve'] } = {}) {
    this.binary = binary;
    this.args = args;
    this.data = fs.mkdtempSync(path.join(os.tmpdir(), 'tezgaro-interop-'));
    this.port = 0;
    this.child = null;
    // Requests of the remote databases built here, until they end.
    this.requests = new Set();
  }

  // Resolves once the server has said where it listens.
  async start() {
    const child = spawn(this.binary, [...this.args, '--data', this.data, '--port', String(this.port)], {
      stdio: ['ignore', 'pipe', 'inherit'],
    });
    this.child = child;
    const lines = readline.createInterface({ input: child.stdout });
    const port = await new Promise((resolve, reject) => {
      child.once('exit', (code) => reject(new Error(`dorvikdb serve ended with ${code} before listening`)));
      lines.on('line', (line) => {
        const found = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(line);
        if (found) resolve(Number(found[1]));
      });
    });
    this.port = port;
  }

  // Waits first for the requests still on their way: the replicator asks for the server's info after each
  // batch without waiting for the answer, and such a request must not meet the server going away.
  async stop() {
    await Promise.allSettled([...this.requests]);
    if (!this.child) return;
    const child = this.child;
    this.child = null;
    if (child.exitCode !== null) return;
    await new Promise((resolve) => {
      child.once('exit', resolve);
      child.kill('SIGTERM');
    });
  }

  async restart() {
    await this.stop();
    await this.start();
  }

  async close() {
    await this.stop();
    fs.rmSync(this.data, { recursive: true, force: true });
  }

  get url() {
    return `http://127.0.0.1:${this.port}/${DB_NAME}`;
  }

  // `headers` go on every request the remote database sends.
  remote(headers = {}) {
    const fetchWith = (url, options) => {
      for (const [name, value] of Object.entries(headers)) options.headers.set(name, value);
      const request = PouchDB.fetch(url, options);
      this.requests.add(request);
      const forget = () => this.requests.delete(request);
      request.then(forget, forget);
      return request;
    };
    return new PouchDB(this.url, { skip_setup: true, fetch: fetchWith });
  }
}

let memoryCount = 0;
function memory(name = 'local') {
  memoryCount += 1;
  return new PouchDB(`${name}-${process.pid}-${memoryCount}`, { adapter: 'memory' });
}

async function fetchJson(url, options = {}) {
  const reply = await fetch(url, options);
  const text = await reply.text();
  return { status: reply.status, body: text.length ? JSON.parse(text) : null };
}

module.exports = { PouchDB, Server, memory, fetchJson, DB_NAME };
