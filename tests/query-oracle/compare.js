'use strict';
// Differential test: whether a selector matches a document, ours against the web front end's in-memory
// matcher, on generated selectors and documents.
//
// The generator stays inside the ground where both matchers mean the same thing. Where our matcher is
// required to differ, the generator keeps out of the way; each such place:
//  1. "$ne", "$not" and "$nor" on an absent field: ours never matches an absent field except "$exists": false;
//     the front end's library treats the absent field as unequal to everything. So negations and "$ne" are
//     generated only on fields every document has (k, n).
//  2. "$in" and "$nin" on a null value: ours compares null like any value; the library refuses null. n and k are
//     never null, and "$in"/"$nin" are generated only on them and on array elements.
//  3. Paths through scalars: the library indexes into strings and stops at falsy values (a.b on {a: 0} is 0);
//     ours finds nothing there. Nested paths are generated only below members that are objects or absent.
//  4. Integers and doubles: ours keeps 1 and 1.0 apart for "$all" and "$mod"; JavaScript has one number type.
//     Generated documents hold no whole-valued doubles.
//  5. "$all" with one array operand also matches the whole array in ours, and an empty "$all" matches nothing;
//     "$all" operands are generated as scalars, never empty.
//  6. Implicit equality with an array or an empty object: the library reads [1, 2] as members "0" and "1" and {}
//     as no condition; ours compares with the value. Arrays and objects are compared through "$eq" only.
//  7. Object equality: ours compares members in name order, the library in stored order; generated objects
//     keep their members in name order.
//  8. "$elemMatch"/"$allMatch": the library looks at the first element to choose between field and value tests;
//     generated arrays hold either objects only or scalars only.
//  9. "$beginsWith" and "$keyMapMatch" are ours alone (the library has neither), and "$regex" uses our engine's
//     syntax; patterns are generated from the part both engines read alike.
// 10. "$and" is merged by the library before matching (with JavaScript's mixed-type comparisons, dropping the
//     selector's other members): it is generated only as the whole selector, on distinct fields.
// 11. An empty "$and", "$or" or "$nor" matches every document in ours (only a find turns it into no result);
//     the library's empty "$or" matches nothing. Combinator arrays are generated non-empty.
// 12. Plain values below the top level (inside "$not", nested "$or") are not read as equalities by the library
//     (a falsy one is no condition at all); below the top level equality is written with "$eq". Nested field
//     objects ({'o': {'x': ...}}) crash the library on documents without o; the dotted form is generated.
// 13. The operator form of "$not" inside a field ({'a': {'$not': {...}}}) is unknown to the library; "$not" is
//     generated at selector level only.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');
const { matchesSelector } = require('pouchdb-selector-core');

const root = path.resolve(__dirname, '..', '..');
const binary = process.env.DORVIKDB_QUERY_ORACLE ||
  [path.join(root, 'build', 'bin', 'dorvikdb_query_oracle'), path.join(root, 'build-d', 'bin', 'dorvikdb_query_oracle')]
    .find((p) => fs.existsSync(p));
if (!binary) {
  console.error('dorvikdb_query_oracle not built (set DORVIKDB_QUERY_ORACLE or build the project first)');
  process.exit(2);
}

let seed = Number(process.env.ORACLE_SEED || 20261217);
function rand() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
const pick = (items) => items[Math.floor(rand() * items.length)];
const int = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));
const chance = (p) => rand() < p;

const WORDS = ['', 'a', 'ab', 'abc', 'b', 'ba', 'x', 'xy', 'A', 'é', 'z9', '10', '2'];
const scalar = () => pick([
  () => int(-5, 5), () => int(-5, 5) + 0.5, () => pick(WORDS), () => chance(0.5), () => null,
])();
const nonNullScalar = () => pick([() => int(-5, 5), () => int(-5, 5) + 0.5, () => pick(WORDS), () => chance(0.5)])();
const scalarArray = () => Array.from({ length: int(0, 4) }, () => pick([() => int(-3, 3), () => pick(WORDS)])());
const objectArray = () => Array.from({ length: int(1, 3) }, () => ({ x: int(-3, 3), y: pick(WORDS) }));
// Members in name order (difference 7).
const smallObject = () => (chance(0.5) ? { x: int(-3, 3), y: pick(WORDS) } : { x: int(-3, 3) });
const anyValue = () => pick([scalar, scalar, scalarArray, smallObject])();

function makeDoc(i) {
  const doc = { _id: `doc-${i}`, k: chance(0.5) ? int(-3, 3) : pick(WORDS) };
  doc.n = pick([nonNullScalar, nonNullScalar, scalarArray, smallObject])();
  if (chance(0.7)) doc.o = smallObject();
  if (chance(0.7)) doc.tags = chance(0.7) ? scalarArray() : objectArray();
  if (chance(0.6)) doc.z = anyValue();
  return Object.fromEntries(Object.entries(doc).sort(([a], [b]) => (a < b ? -1 : a > b ? 1 : 0)));
}

const comparison = () => pick(['$eq', '$gt', '$gte', '$lt', '$lte']);
const REGEXES = ['^a', 'b$', 'a.c', '[0-9]', 'x|y', '^$', '(a)\\1', '(?=a)ab', 'é', '^A'];

// A condition on a value that is always present and never null (k, n, array elements): anything goes.
function presentCondition() {
  return pick([
    () => ({ [comparison()]: anyNonNullOperand() }),
    () => ({ $ne: anyNonNullOperand() }),
    () => ({ $in: Array.from({ length: int(0, 3) }, nonNullScalar) }),
    () => ({ $nin: Array.from({ length: int(0, 3) }, nonNullScalar) }),
    () => ({ $type: pick(['null', 'boolean', 'number', 'string', 'array', 'object', 'integer']) }),
    () => ({ $exists: chance(0.5) }),
    () => ({ $regex: pick(REGEXES) }),
    () => ({ $size: int(0, 3) }),
    () => ({ $mod: [pick([2, 3, -3]), int(-2, 2)] }),
    () => ({ [comparison()]: anyNonNullOperand(), [pick(['$ne', '$exists'])]: true }),
  ])();
}

// A condition safe on a value that may be absent or null.
function optionalCondition() {
  return pick([
    () => ({ [comparison()]: anyOperand() }),
    () => ({ $exists: chance(0.5) }),
    () => ({ $type: pick(['null', 'boolean', 'number', 'string', 'array', 'object']) }),
    () => ({ $regex: pick(REGEXES) }),
    () => ({ $size: int(0, 3) }),
    () => ({ $mod: [pick([2, 3]), int(0, 1)] }),
    () => ({ $all: Array.from({ length: int(1, 2) }, () => pick([() => int(-3, 3), () => pick(WORDS)])()) }),
    () => ({ $elemMatch: elementCondition() }),
    () => ({ $allMatch: elementCondition() }),
  ])();
}

// Inside "$elemMatch": a value test for scalar elements, a field test for object elements (difference 8).
function elementCondition() {
  return chance(0.5) ? presentCondition() : { [pick(['x', 'y'])]: chance(0.5) ? nonNullScalar() : presentCondition() };
}

const anyNonNullOperand = () => (chance(0.8) ? nonNullScalar() : pick([scalarArray, smallObject])());
const anyOperand = () => (chance(0.8) ? scalar() : pick([scalarArray, smallObject])());

// One member of a selector object: [name, value]. Combinator arrays are never empty (difference 11).
function member(depth, negatable, top) {
  const implicit = (value) => (top ? value : { $eq: value });
  const options = [() => [pick(['k', 'n']), chance(0.3) ? implicit(nonNullScalar()) : presentCondition()]];
  if (!negatable) {
    options.push(() => [
      pick(['z', 'o', 'o.x', 'o.y', 'tags', 'tags.0', 'tags.1']),
      chance(0.2) ? implicit(scalar()) : optionalCondition(),
    ]);
    if (depth > 0) options.push(() => ['$or', Array.from({ length: int(1, 3) }, () => selector(depth - 1, false))]);
  }
  if (depth > 0) {
    options.push(
      () => ['$not', selector(depth - 1, true)],
      () => ['$nor', Array.from({ length: int(1, 2) }, () => selector(depth - 1, true))],
    );
  }
  return pick(options)();
}

function selector(depth, negatable, top = false) {
  const out = {};
  const used = new Set();
  for (let i = int(1, 3); i > 0; i--) {
    const [name, value] = member(depth, negatable, top);
    const field = name.split('.')[0];
    if (used.has(field)) continue;
    used.add(field);
    out[name] = value;
  }
  return out;
}

// "$and" only as the whole selector, its elements plain conditions on distinct fields (difference 10).
function topSelector() {
  if (!chance(0.15)) return selector(2, false, true);
  const used = new Set();
  const elements = [];
  for (let i = int(1, 3); i > 0; i--) {
    const [name, value] = member(0, false, false);
    const field = name.split('.')[0];
    if (used.has(field)) continue;
    used.add(field);
    elements.push({ [name]: value });
  }
  return { $and: elements };
}

function main() {
  const count = Number(process.env.ORACLE_CASES || 20000);
  const docs = Array.from({ length: 60 }, (_, i) => makeDoc(i));
  const cases = [];
  for (let i = 0; i < count; i++) {
    cases.push({ selector: topSelector(), doc: pick(docs) });
  }
  const input = cases.map((c) => JSON.stringify(c)).join('\n') + '\n';
  const run = spawnSync(binary, [], { input, maxBuffer: 1 << 28 });
  if (run.status !== 0) {
    console.error(`dorvikdb_query_oracle failed (${run.status}): ${run.stderr}`);
    process.exit(2);
  }
  const ours = run.stdout.toString().trimEnd().split('\n');
  let failed = 0;
  let matched = 0;
  const shown = [];
  cases.forEach((c, i) => {
    let theirs;
    try {
      theirs = matchesSelector(c.doc, c.selector) ? 'match' : 'nomatch';
    } catch (e) {
      theirs = `error ${e.message}`;
    }
    if (theirs === 'match') matched++;
    if (theirs !== ours[i]) {
      failed++;
      if (shown.length < 10) shown.push({ selector: c.selector, doc: c.doc, ours: ours[i], theirs });
    }
  });
  for (const s of shown) console.log(JSON.stringify(s));
  console.log(`[query-oracle] ${count} cases, ${matched} matches in the library, ${failed} differences`);
  console.log(`query-oracle: ${count - failed} passed, ${failed} failed`);
  process.exit(failed === 0 ? 0 : 1);
}

main();
