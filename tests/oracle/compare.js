'use strict';
// Differential test: our winner, leaves, conflicts and merge outcome against the web front end's merge library,
// and our collation against its collation library, on generated cases.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const { merge, winningRev, collectLeaves, collectConflicts } = require('pouchdb-merge');
const { collate } = require('pouchdb-collate');

const root = path.resolve(__dirname, '..', '..');
const binary = process.env.DORVIKDB_ORACLE ||
  [path.join(root, 'build', 'bin', 'dorvikdb_oracle'), path.join(root, 'build-d', 'bin', 'dorvikdb_oracle')]
    .find((p) => fs.existsSync(p));
if (!binary) {
  console.error('dorvikdb_oracle not built (set DORVIKDB_ORACLE or build the project first)');
  process.exit(2);
}

// Small deterministic generator so a failing seed can be replayed.
let seed = Number(process.env.ORACLE_SEED || 20240601);
function rand() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
const pick = (items) => items[Math.floor(rand() * items.length)];
const int = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));

// A history in which every (generation, hash) names one node; hashes are short so that prefixes and
// byte order matter.
function makeHistory() {
  const nodes = [];
  const used = new Set();
  const pool = ['a', 'b', 'c', 'ab', 'ba', 'B', 'z', 'aa', '0f', 'f0'];
  const roots = int(1, 2);
  for (let r = 0; r < roots; r++) {
    const gen = int(1, 3);
    const hash = freshHash(gen);
    nodes.push({ gen, hash, parent: null });
  }
  const count = int(2, 14);
  for (let i = 0; i < count; i++) {
    const parent = pick(nodes);
    const gen = parent.gen + 1;
    nodes.push({ gen, hash: freshHash(gen), parent });
  }
  return nodes;
  function freshHash(gen) {
    for (;;) {
      const h = pick(pool) + (rand() < 0.3 ? pick(pool) : '');
      if (!used.has(gen + '-' + h)) {
        used.add(gen + '-' + h);
        return h;
      }
    }
  }
}

function makeStep(history) {
  const node = pick(history);
  const ids = [];
  let cur = node;
  const length = int(1, 6);
  while (cur && ids.length < length) {
    ids.push(cur.hash);
    cur = cur.parent;
  }
  return { pos: node.gen, ids, deleted: rand() < 0.3, available: rand() < 0.8 };
}

function pouchPath(step) {
  let tree = [step.ids[0], { status: step.available ? 'available' : 'missing', ...(step.deleted ? { deleted: true } : {}) }, []];
  for (let k = 1; k < step.ids.length; k++) tree = [step.ids[k], { status: 'missing' }, [tree]];
  return { pos: step.pos - (step.ids.length - 1), ids: tree };
}

// A revision that one history holds in two paths is one leaf: both sides compare the set of leaves.
const unique = (texts) => [...new Set(texts)].sort();

function theirSteps(testCase) {
  let tree = [];
  return testCase.steps.map((step) => {
    const result = merge(tree, pouchPath(step), testCase.depth);
    tree = result.tree;
    const metadata = { rev_tree: tree };
    const leaves = unique(collectLeaves(tree).map((l) => l.rev + (l.opts.deleted ? ':deleted' : '')));
    const conflicts = unique(collectConflicts(metadata));
    const winner = winningRev(metadata);
    const winnerLeaf = collectLeaves(tree).find((l) => l.rev === winner);
    return {
      winner,
      deleted: Boolean(winnerLeaf && winnerLeaf.opts.deleted),
      leaves,
      conflicts,
    };
  });
}

function randomString() {
  const pieces = ['a', 'b', 'A', 'é', 'ß', '\u00ff', '\ufffd', '\ue000', '😀', '𝄞', '1', ' ', '~', ''];
  let s = '';
  const n = int(0, 4);
  for (let i = 0; i < n; i++) s += pick(pieces);
  return s;
}

function randomNumber() {
  switch (int(0, 5)) {
    case 0: return int(-5, 5);
    case 1: return int(-5, 5) + pick([0.5, 0.25, -0.5, 0.1]);
    case 2: return Math.floor((rand() - 0.5) * 2 ** 53);
    case 3: return pick([2 ** 53 - 1, -(2 ** 53 - 1), 2 ** 52 + 0.5, 1e-7, -1e-7, 0.1, 1e15]);
    case 4: return (rand() - 0.5) * 1e6;
    default: return pick([0, 1, 2, 3]);
  }
}

function randomValue(depth) {
  const kinds = depth > 2 ? ['null', 'bool', 'number', 'string'] : ['null', 'bool', 'number', 'string', 'array', 'object'];
  switch (pick(kinds)) {
    case 'null': return null;
    case 'bool': return rand() < 0.5;
    case 'number': return randomNumber();
    case 'string': return randomString();
    case 'array': return Array.from({ length: int(0, 3) }, () => randomValue(depth + 1));
    default: {
      // Letter keys in byte order: the JSON text and the front end then see the same member sequence.
      const keys = [...new Set(Array.from({ length: int(0, 3) }, () => pick(['a', 'b', 'c', 'ab', 'B'])))].sort();
      const out = {};
      for (const k of keys) out[k] = randomValue(depth + 1);
      return out;
    }
  }
}

// A number written so that our reader sees what the front end sees: integers as integers, others as doubles.
function jsonText(value) {
  return JSON.stringify(value, (k, v) => (typeof v === 'number' && Object.is(v, -0) ? 0 : v));
}

function main() {
  const mergeCases = Number(process.env.ORACLE_MERGE_CASES || 4000);
  const collateCases = Number(process.env.ORACLE_COLLATE_CASES || 20000);
  const cases = [];
  for (let i = 0; i < mergeCases; i++) {
    const history = makeHistory();
    const steps = Array.from({ length: int(1, 6) }, () => makeStep(history));
    cases.push({ op: 'merge', depth: pick([1000, 1000, 2, 3, 1]), steps });
  }
  for (let i = 0; i < collateCases; i++) {
    const a = randomValue(0);
    const b = rand() < 0.2 ? JSON.parse(JSON.stringify(a)) : randomValue(0);
    cases.push({ op: 'collate', a, b });
  }
  const input = cases.map((c) => (c.op === 'collate'
    ? `{"op":"collate","a":${jsonText(c.a)},"b":${jsonText(c.b)}}`
    : JSON.stringify(c))).join('\n') + '\n';
  const run = spawnSync(binary, [], { input, maxBuffer: 1 << 30 });
  if (run.status !== 0) {
    console.error(`dorvikdb_oracle failed (${run.status}): ${run.stderr}`);
    process.exit(2);
  }
  const answers = run.stdout.toString().trim().split('\n').map((l) => JSON.parse(l));
  let mergeDiffs = 0;
  let collateDiffs = 0;
  const shown = [];
  cases.forEach((c, i) => {
    if (c.op === 'merge') {
      const theirs = theirSteps(c);
      // The merge outcome is not compared: the front end names it differently and our writers need their own.
      const ours = answers[i].steps.map(({ outcome, ...rest }) => ({
        ...rest, leaves: unique(rest.leaves), conflicts: unique(rest.conflicts),
      }));
      if (JSON.stringify(theirs) !== JSON.stringify(ours)) {
        mergeDiffs++;
        if (shown.length < 5) shown.push({ case: c, ours, theirs });
      }
    } else {
      const theirs = Math.sign(collate(c.a, c.b));
      if (theirs !== answers[i].cmp) {
        collateDiffs++;
        if (shown.length < 5) shown.push({ a: c.a, b: c.b, ours: answers[i].cmp, theirs });
      }
    }
  });
  for (const s of shown) console.log(JSON.stringify(s));
  const total = mergeCases + collateCases;
  const failed = mergeDiffs + collateDiffs;
  console.log(`[oracle] merge: ${mergeCases} cases, ${mergeDiffs} differences; collation: ${collateCases} cases, ${collateDiffs} differences`);
  console.log(`oracle: ${total - failed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main();
