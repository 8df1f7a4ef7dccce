'use strict';
// Differential test against the web front end's merge and collation libraries, on generated cases:
// - merge: our revision tree (winner, leaves, conflicts, nodes, edges) after each replicated path;
// - adapter: the same kind of histories written through the document adapter and read back from its changes
//   feed and document reads;
// - collate: our order of two JSON values, read from texts that spell numbers and strings in several ways.
// The front end orders conflicts by its tree walk and can hold one revision on two paths, so against it we
// compare sets; our own order of leaves and conflicts is checked on its own against our rules.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const os = require('node:os');
const { merge, winningRev, collectLeaves, collectConflicts, revExists } = require('pouchdb-merge');
const { collate } = require('pouchdb-collate');

const root = path.resolve(__dirname, '..', '..');
function findBinary(name, variable) {
  const found = process.env[variable] ||
    [path.join(root, 'build', 'bin', name), path.join(root, 'build-d', 'bin', name)].find((p) => fs.existsSync(p));
  if (!found) {
    console.error(`${name} not built (set ${variable} or build the project first)`);
    process.exit(2);
  }
  return found;
}
const coreBinary = findBinary('dorvikdb_oracle', 'DORVIKDB_ORACLE');
const adapterBinary = findBinary('dorvikdb_oracle_adapter', 'DORVIKDB_ORACLE_ADAPTER');

// A 32-bit generator (mulberry32), so that a failing seed can be replayed and draws do not repeat early.
let state = Number(process.env.ORACLE_SEED || 20240601) >>> 0;
function next32() {
  state = (state + 0x6d2b79f5) >>> 0;
  let t = state;
  t = Math.imul(t ^ (t >>> 15), t | 1);
  t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
  return (t ^ (t >>> 14)) >>> 0;
}
const rand = () => next32() / 2 ** 32;
// 53 random bits, for numbers that need the whole mantissa.
const rand53 = () => ((next32() >>> 5) * 2 ** 26 + (next32() >>> 6)) / 2 ** 53;
const pick = (items) => items[Math.floor(rand() * items.length)];
const int = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));

// ---- Revision histories ----

// A history in which every (generation, hash) names one node; hashes are short so that prefixes and byte
// order matter.
function makeHistory() {
  const nodes = [];
  const used = new Set();
  const pool = ['a', 'b', 'c', 'ab', 'ba', 'B', 'z', 'aa', '0f', 'f0', 'A', 'abc'];
  const freshHash = (gen) => {
    for (;;) {
      const h = pick(pool) + (rand() < 0.4 ? pick(pool) : '');
      if (!used.has(gen + '-' + h)) {
        used.add(gen + '-' + h);
        return h;
      }
    }
  };
  const roots = int(1, 2);
  for (let r = 0; r < roots; r++) {
    const gen = int(1, 3);
    nodes.push({ gen, hash: freshHash(gen), parent: null });
  }
  const count = int(2, 16);
  for (let i = 0; i < count; i++) {
    // Favour recent nodes so that histories grow long as well as bushy.
    const parent = rand() < 0.5 ? nodes[nodes.length - 1 - Math.floor(rand() * Math.min(3, nodes.length))] : pick(nodes);
    const gen = parent.gen + 1;
    nodes.push({ gen, hash: freshHash(gen), parent });
  }
  return nodes;
}

function makeStep(history, availableShare) {
  const node = pick(history);
  const ids = [];
  let cur = node;
  const length = int(1, 7);
  while (cur && ids.length < length) {
    ids.push(cur.hash);
    cur = cur.parent;
  }
  return { pos: node.gen, ids, deleted: rand() < 0.3, available: rand() < availableShare };
}

function pouchPath(step) {
  const leafOpts = { status: step.available ? 'available' : 'missing', ...(step.deleted ? { deleted: true } : {}) };
  let tree = [step.ids[0], leafOpts, []];
  for (let k = 1; k < step.ids.length; k++) tree = [step.ids[k], { status: 'missing' }, [tree]];
  return { pos: step.pos - (step.ids.length - 1), ids: tree };
}

const unique = (texts) => [...new Set(texts)].sort();
const sameList = (a, b) => JSON.stringify(a) === JSON.stringify(b);

// What the front end's tree answers, as sets.
function theirView(tree) {
  const metadata = { rev_tree: tree };
  const leaves = collectLeaves(tree);
  const winner = winningRev(metadata);
  const nodes = [];
  const edges = [];
  const toVisit = tree.map((p) => ({ pos: p.pos, node: p.ids }));
  while (toVisit.length) {
    const { pos, node } = toVisit.pop();
    const rev = `${pos}-${node[0]}`;
    nodes.push(`${rev}:${node[1].status === 'available' ? 'available' : 'missing'}${node[1].deleted ? ':deleted' : ''}`);
    for (const child of node[2]) {
      edges.push(`${rev}>${pos + 1}-${child[0]}`);
      toVisit.push({ pos: pos + 1, node: child });
    }
  }
  return {
    winner,
    // The winner's leaf as the winner rule saw it: a live copy, when the revision is a leaf on two paths.
    deleted: !leaves.some((l) => l.rev === winner && !l.opts.deleted),
    leaves: unique(leaves.map((l) => l.rev + (l.opts.deleted ? ':deleted' : ''))),
    conflicts: unique(collectConflicts(metadata)),
    nodes: nodeFlags(nodes),
    edges: unique(edges),
    copied: copiedRevs(nodes),
  };
}

function copiedRevs(nodes) {
  const seen = new Set();
  const copied = new Set();
  for (const rev of nodes.map((n) => n.split(':')[0])) (seen.has(rev) ? copied : seen).add(rev);
  return [...copied].sort();
}
// Node texts "rev:status[:deleted]" as rev -> its sorted flag texts; a revision held on two paths may carry two.
function nodeFlags(texts) {
  const out = {};
  for (const text of texts) {
    const at = text.indexOf(':');
    const rev = text.slice(0, at);
    (out[rev] ||= new Set()).add(text.slice(at + 1));
  }
  return Object.fromEntries(Object.keys(out).sort().map((rev) => [rev, [...out[rev]].sort()]));
}
// The same revisions and edges, and every revision of ours with flags that one of the front end's copies has.
function sameGraph(ours, theirs) {
  if (!sameList(ours.edges, theirs.edges) || !sameList(Object.keys(ours.nodes), Object.keys(theirs.nodes))) {
    return false;
  }
  return Object.keys(ours.nodes).every((rev) => ours.nodes[rev].some((f) => theirs.nodes[rev].includes(f)));
}
const sameAnswer = (ours, theirs) => sameGraph(ours, theirs) &&
  ['winner', 'deleted', 'leaves', 'conflicts'].every((k) => sameList(ours[k], theirs[k]));
// Once trimming has left one revision on two paths, the front end's merge can add a second copy of a revision
// it holds, and keep it as a leaf: beside the other copy's children, or with another deleted flag. Our merge
// joins the path with every path that holds its revisions. Same graph; the front end has extra leaves, each a
// copy of a revision it holds more than once.
function extraLeafCopies(ours, theirs) {
  if (!sameGraph(ours, theirs)) return false;
  const extra = theirs.leaves.filter((l) => !ours.leaves.includes(l));
  return extra.length > 0 && ours.leaves.every((l) => theirs.leaves.includes(l)) &&
    extra.every((l) => theirs.copied.includes(parseLeaf(l).rev));
}

// Our leaf order: live before deleted, then higher generation, then higher hash in byte order.
function leafBefore(a, b) {
  if (a.deleted !== b.deleted) return !a.deleted;
  if (a.pos !== b.pos) return a.pos > b.pos;
  return Buffer.compare(Buffer.from(a.hash), Buffer.from(b.hash)) > 0;
}
function parseLeaf(text) {
  const deleted = text.endsWith(':deleted');
  const rev = deleted ? text.slice(0, -':deleted'.length) : text;
  const dash = rev.indexOf('-');
  return { rev, pos: Number(rev.slice(0, dash)), hash: rev.slice(dash + 1), deleted };
}
// Problems of our own order: leaves sorted (ties keep their order), the winner first, and the conflicts the live
// leaves after the first one, in leaf order.
function ourOrderProblems(leafTexts, winner, winnerDeleted, conflicts) {
  const leaves = leafTexts.map(parseLeaf);
  const problems = [];
  for (let i = 1; i < leaves.length; i++) {
    if (leafBefore(leaves[i], leaves[i - 1])) problems.push(`leaves out of order at ${i}`);
  }
  if (leaves.length && (leaves[0].rev !== winner || leaves[0].deleted !== winnerDeleted)) {
    problems.push('winner is not the first leaf');
  }
  const expected = leaves.slice(1).filter((l) => !l.deleted).map((l) => l.rev);
  if (!sameList(expected, conflicts)) problems.push('conflicts are not the live leaves after the first');
  return problems;
}

// ---- JSON values for the collation ----

const STRING_PIECES = ['a', 'b', 'A', 'é', 'ß', '\u00ff', '\ufffd', '\ue000', '😀', '𝄞', '1', ' ', '~', '"', '\\',
  '\u0000', '\u001f', '\u007f', 'ab', 'ba', '\u2028'];
function randomString(shortest) {
  let s = '';
  const n = int(shortest, 5);
  for (let i = 0; i < n; i++) s += pick(STRING_PIECES);
  return s;
}

const SPECIAL_NUMBERS = [2 ** 53 - 1, -(2 ** 53 - 1), 2 ** 53, 2 ** 53 + 2, 2 ** 52 + 0.5, 1e-7, -1e-7, 0.1, 1e15,
  1e16, 1e21, 2 ** 63, -(2 ** 63), 2 ** 64, -(2 ** 64), 2 ** 63 - 1024, 1.8446744073709552e19, 5e-324, -5e-324,
  2.2250738585072014e-308, 1.7976931348623157e308, -1.7976931348623157e308, 0.30000000000000004];
function randomNumber() {
  switch (int(0, 7)) {
    case 0: return int(-5, 5);
    case 1: return int(-5, 5) + pick([0.5, 0.25, -0.5, 0.1, 1e-9]);
    case 2: return Math.floor((rand53() - 0.5) * 2 ** 54);
    case 3: return pick(SPECIAL_NUMBERS);
    case 4: return (rand53() - 0.5) * 10 ** int(-8, 25);
    case 5: return pick([-0, -0, 0, -0.5 * 0, 5e-324 * -0.5]);
    case 6: return next32() - 2 ** 31;
    default: return pick([0, 1, 2, 3, -1]);
  }
}

function randomValue(depth) {
  // Containers mostly at the top, so that pairs of small scalars do not repeat.
  const kinds = depth > 2 ? ['null', 'bool', 'number', 'number', 'string']
    : depth === 0 ? ['scalar', 'number', 'number', 'number', 'number', 'string', 'string', 'string', 'array', 'array',
      'array', 'array', 'object', 'object', 'object', 'object']
      : ['null', 'bool', 'number', 'number', 'string', 'string', 'array', 'object'];
  let kind = pick(kinds);
  if (kind === 'scalar') kind = pick(['null', 'bool']);
  switch (kind) {
    case 'null': return null;
    case 'bool': return rand() < 0.5;
    case 'number': return randomNumber();
    case 'string': return randomString(depth === 0 ? 1 : 0);
    case 'array': return Array.from({ length: int(depth === 0 ? 1 : 0, 4) }, () => randomValue(depth + 1));
    default: {
      // Letter names, written in byte order: the JSON text and the front end then see the same member sequence.
      const names = unique(Array.from({ length: int(depth === 0 ? 1 : 0, 4) },
        () => pick(['a', 'b', 'c', 'ab', 'B', 'é', '😀'])));
      const out = {};
      for (const name of names) out[name] = randomValue(depth + 1);
      return out;
    }
  }
}

// One of the texts that a JSON reader must read as exactly this number (JavaScript reads every text as a double).
function numberText(x) {
  if (Object.is(x, -0)) return pick(['-0', '-0.0', '-0e0', '-0E+2', '-0.000e-7', '-1e-400']);
  if (x === 0) return pick(['0', '0.0', '0e0', '0E-3', '1e-400']);
  const exponent = x.toExponential();
  if (Number.isInteger(x)) {
    // Beyond 2^53 the shortest digits of a double are not its value: write the exact integer instead.
    const digits = Math.abs(x) <= 2 ** 53 ? String(x) : BigInt(x).toString();
    return pick([digits, digits, `${digits}.0`, exponent, exponent.toUpperCase().replace('+', '')]);
  }
  return pick([JSON.stringify(x), JSON.stringify(x), exponent, exponent.replace('e', 'E')]);
}

function stringText(s) {
  if (rand() < 0.7) return JSON.stringify(s);
  // Every UTF-16 unit as an escape, upper or lower case hex.
  const upper = rand() < 0.5;
  let out = '"';
  for (let i = 0; i < s.length; i++) {
    const hex = s.charCodeAt(i).toString(16).padStart(4, '0');
    out += '\\u' + (upper ? hex.toUpperCase() : hex);
  }
  return out + '"';
}

function jsonText(value) {
  if (value === null || typeof value === 'boolean') return JSON.stringify(value);
  if (typeof value === 'number') return numberText(value);
  if (typeof value === 'string') return stringText(value);
  if (Array.isArray(value)) return `[${value.map(jsonText).join(',')}]`;
  return `{${Object.keys(value).map((k) => `${stringText(k)}:${jsonText(value[k])}`).join(',')}}`;
}

// ---- Running ----

function runBinary(binary, args, lines) {
  const run = spawnSync(binary, args, { input: lines.join('\n') + '\n', maxBuffer: 1 << 30 });
  if (run.status !== 0) {
    console.error(`${path.basename(binary)} failed (${run.status}): ${run.stderr}`);
    process.exit(2);
  }
  const answers = run.stdout.toString().trim().split('\n').map((l) => JSON.parse(l));
  if (answers.length !== lines.length) {
    console.error(`${path.basename(binary)} answered ${answers.length} of ${lines.length} cases`);
    process.exit(2);
  }
  return answers;
}

const shown = [];
const show = (entry) => {
  if (shown.length < 8) shown.push(entry);
};

function mergeCases(count) {
  const cases = [];
  for (let i = 0; i < count; i++) {
    const history = makeHistory();
    const steps = Array.from({ length: int(1, 7) }, () => makeStep(history, 0.8));
    cases.push({ op: 'merge', depth: pick([1000, 1000, 2, 3, 1, 4]), steps });
  }
  const lines = cases.map((c) => JSON.stringify(c));
  const answers = runBinary(coreBinary, [], lines);
  let differences = 0;
  let orderProblems = 0;
  let theirTwoPaths = 0;
  let winnerListed = 0;
  let extraCopies = 0;
  cases.forEach((c, i) => {
    let tree = [];
    const theirs = c.steps.map((step) => {
      tree = merge(tree, pouchPath(step), c.depth).tree;
      return theirView(tree);
    });
    const ours = answers[i].steps;
    // Our rule takes the conflicts as the live leaves after the first: when trimming left the winning leaf on two
    // paths, its second entry is listed too. The front end leaves the winner out by its text.
    const winnerTwice = (s) => s.leaves.filter((l) => l === s.winner).length > 1;
    if (ours.some(winnerTwice)) winnerListed++;
    const oursAsSets = ours.map((s) => ({
      winner: s.winner, deleted: s.deleted, leaves: unique(s.leaves),
      conflicts: unique(winnerTwice(s) ? s.conflicts.filter((r) => r !== s.winner) : s.conflicts),
      nodes: nodeFlags(s.nodes), edges: unique(s.edges),
    }));
    if (theirs.some((view) => view.copied.length)) theirTwoPaths++;
    const first = oursAsSets.findIndex((s, k) => !sameAnswer(s, theirs[k]));
    if (first >= 0 && extraLeafCopies(oursAsSets[first], theirs[first])) {
      // Later steps build on the two different trees: the case counts once, at its first difference.
      extraCopies++;
    } else if (first >= 0) {
      differences++;
      show({ kind: 'merge', case: c, ours: oursAsSets, theirs });
    }
    const problems = ours.flatMap((s) => ourOrderProblems(s.leaves, s.winner, s.deleted, s.conflicts));
    if (problems.length) {
      orderProblems++;
      show({ kind: 'merge order', case: c, ours, problems });
    }
  });
  return {
    name: 'merge', cases: count, distinct: new Set(lines).size, differences, orderProblems,
    notes: `${theirTwoPaths} where the front end's tree held a revision on two paths, ` +
      `${winnerListed} where our conflicts list the winner's second copy, ` +
      `${extraCopies} where the front end kept a second copy of a revision as an extra leaf`,
  };
}

function holdsBody(tree, pos, hash) {
  const toVisit = tree.map((p) => ({ pos: p.pos, node: p.ids }));
  while (toVisit.length) {
    const { pos: at, node } = toVisit.pop();
    if (at === pos && node[0] === hash && node[1].status === 'available') return true;
    for (const child of node[2]) toVisit.push({ pos: at + 1, node: child });
  }
  return false;
}
// The front end's library run as a store runs it on replicated writes: a revision whose body the store already
// holds is skipped, anything else is merged. `skipKnown` is the front end's own store, which skips every
// revision its tree knows, also one known only by id.
function theirStore(steps, skipKnown) {
  let tree = [];
  for (const step of steps) {
    const rev = `${step.pos}-${step.ids[0]}`;
    if (skipKnown ? revExists(tree, rev) : holdsBody(tree, step.pos, step.ids[0])) continue;
    tree = merge(tree, pouchPath({ ...step, available: true }), 1000).tree;
  }
  return theirView(tree);
}

// What a store answers: winner, leaves, conflicts, and the revisions and edges of the ancestry of its leaves.
const sameStore = (ours, theirs) => sameList(ours.revs, Object.keys(theirs.nodes)) &&
  ['winner', 'deleted', 'leaves', 'conflicts', 'edges'].every((k) => sameList(ours[k], theirs[k]));

function adapterCases(count) {
  const docs = [];
  for (let i = 0; i < count; i++) {
    const history = makeHistory();
    const steps = Array.from({ length: int(1, 7) }, () => {
      // Every replicated write carries its revision's body.
      const { available: _, ...step } = makeStep(history, 1);
      return step;
    });
    docs.push({ id: `doc${String(i).padStart(5, '0')}`, steps });
  }
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'tz-oracle-'));
  let answers;
  try {
    answers = runBinary(adapterBinary, [path.join(dir, 'oracle.tlvd')], docs.map((d) => JSON.stringify(d)));
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
  let differences = 0;
  let orderProblems = 0;
  let storeDifferences = 0;
  docs.forEach((doc, i) => {
    const a = answers[i];
    const theirs = theirStore(doc.steps, false);
    const problems = [];
    if (a.id !== doc.id) problems.push('answer for another document');
    if (!a.writes.every((w) => w === 'ok')) problems.push('a replicated write was refused');
    if (a.leaves.some((l) => l.error)) problems.push('a leaf revision could not be read');
    const edges = [];
    const nodes = [];
    for (const leaf of a.leaves) {
      const ids = leaf.ids || [];
      const pos = parseLeaf(leaf.rev).pos;
      ids.forEach((hash, k) => {
        nodes.push(`${pos - k}-${hash}`);
        if (k > 0) edges.push(`${pos - k}-${hash}>${pos - k + 1}-${ids[k - 1]}`);
      });
    }
    // The feed's order, with each leaf's deleted flag from its own read.
    const deletedLeaf = new Map(a.leaves.map((l) => [l.rev, l.deleted]));
    const leafTexts = (a.changes || []).map((rev) => rev + (deletedLeaf.get(rev) ? ':deleted' : ''));
    const ours = {
      winner: (a.changes || [])[0], deleted: a.deleted, leaves: unique(leafTexts), conflicts: unique(a.conflicts || []),
      revs: unique(nodes), edges: unique(edges),
    };
    if (!sameStore(ours, theirs)) problems.push('differs from the front end');
    // The document read answers the winner and its conflicts, or not-found for a deleted winner.
    if (a.deleted ? !a.get.error : a.get.rev !== ours.winner || !sameList(a.get.conflicts, a.conflicts)) {
      problems.push('document read disagrees with the changes feed');
    }
    if (problems.length) {
      differences++;
      show({ kind: 'adapter', doc, ours: a, theirs, problems });
    }
    const order = ourOrderProblems(leafTexts, ours.winner, a.deleted, a.conflicts || []);
    if (order.length) {
      orderProblems++;
      show({ kind: 'adapter order', doc, ours: a, problems: order });
    }
    // The one rule our store keeps apart from the front end's store: a body for a revision known only by id is
    // merged in with its history instead of being skipped.
    const skipping = theirStore(doc.steps, true);
    if (!sameStore({ ...skipping, revs: Object.keys(skipping.nodes) }, theirs)) storeDifferences++;
  });
  return {
    name: 'adapter', cases: count, distinct: new Set(docs.map((d) => JSON.stringify(d.steps))).size, differences,
    orderProblems, notes: `${storeDifferences} where the front end's store, skipping a body known by id, would differ`,
  };
}

function collateCases(count) {
  const lines = [];
  const values = [];
  for (let i = 0; i < count; i++) {
    const a = randomValue(0);
    // A fifth of the pairs compare a value with itself, spelled again (other number and escape texts).
    const b = rand() < 0.2 && a !== null && typeof a !== 'boolean' ? a : randomValue(0);
    const line = `{"op":"collate","a":${jsonText(a)},"b":${jsonText(b)}}`;
    lines.push(line);
    values.push(JSON.parse(line));
  }
  const answers = runBinary(coreBinary, [], lines);
  let differences = 0;
  values.forEach((c, i) => {
    const theirs = Math.sign(collate(c.a, c.b));
    if (answers[i].cmp !== theirs) {
      differences++;
      show({ kind: 'collate', text: lines[i], ours: answers[i], theirs });
    }
  });
  return { name: 'collate', cases: count, distinct: new Set(lines).size, differences, orderProblems: 0 };
}

function main() {
  const counts = (variable, fallback) => Number(process.env[variable] || fallback);
  const results = [
    mergeCases(counts('ORACLE_MERGE_CASES', 10000)),
    adapterCases(counts('ORACLE_ADAPTER_CASES', 2000)),
    collateCases(counts('ORACLE_COLLATE_CASES', 40000)),
  ];
  for (const s of shown) console.log(JSON.stringify(s));
  let failed = 0;
  for (const r of results) {
    const extra = r.notes ? `; ${r.notes}` : '';
    console.log(`[oracle] ${r.name}: ${r.cases} cases, ${r.distinct} distinct, ${r.differences} differences, ` +
      `${r.orderProblems} out of our order${extra}`);
    failed += r.differences + r.orderProblems;
  }
  const total = results.reduce((sum, r) => sum + r.cases, 0);
  console.log(`oracle: ${total} cases, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main();
