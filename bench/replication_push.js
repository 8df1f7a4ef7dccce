// The baseline of bench_replication: PouchDB's replicator pushing one server's database into another's.
//   node replication_push.js SOURCE_URL TARGET_URL   prints the seconds the replication took
'use strict';

const path = require('node:path');

const modules = path.resolve(__dirname, '../tests/interop/node_modules');
const load = (name) => require(path.join(modules, name));
const PouchDB = load('pouchdb-core').plugin(load('pouchdb-adapter-http')).plugin(load('pouchdb-replication'));

async function main() {
  const [source, target] = process.argv.slice(2).map((url) => new PouchDB(url));
  const started = performance.now();
  const result = await PouchDB.replicate(source, target, { batch_size: 100 });
  const seconds = (performance.now() - started) / 1000;
  if (!result.ok) throw new Error(JSON.stringify(result.errors));
  console.log(JSON.stringify({ seconds, docs_written: result.docs_written }));
}

main().catch((error) => {
  console.error(error);
  process.exit(1);
});
