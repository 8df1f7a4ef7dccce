'use strict';
// Differential test: each generated URL of the application's scheme, written back by our URL writer and by
// Node's WHATWG URL (href), and whether the result is a hand-off URL. Hosts in brackets (IPv6) are not
// generated: ours refuses them, and no hand-off URL has a host.
const { spawnSync } = require('node:child_process');
const path = require('node:path');
const fs = require('node:fs');

const root = path.resolve(__dirname, '..', '..');
const binary = process.env.TEZGARO_URL_WRITER ||
  [path.join(root, 'build', 'bin', 'tezgaro-url-writer'), path.join(root, 'build-release', 'bin', 'tezgaro-url-writer')]
    .find((p) => fs.existsSync(p));
if (!binary) {
  console.error('tezgaro-url-writer not built (set TEZGARO_URL_WRITER or build the project first)');
  process.exit(2);
}
const SCHEME = process.env.TEZGARO_DEEP_LINK_SCHEME || 'com.tezgaro.pos';
const COUNT = Number(process.env.ORACLE_COUNT || 20000);

let seed = Number(process.env.ORACLE_SEED || 20260301);
function rand() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
const pick = (items) => items[Math.floor(rand() * items.length)];
const int = (lo, hi) => lo + Math.floor(rand() * (hi - lo + 1));
const chance = (p) => rand() < p;

const PIECES = [
  'a', 'c=1', 'x', 'Z', '0', '9', '-', '_', '~', '.', '..', '/', '//', '?', '#', '%', '%2e', '%2E', '%41', '%zz',
  ' ', '\t', '\n', '\r', '\u0000', '\u0001', '\u001f', '\u007f', '\u0085', '\u00a0', '\u1680', '\u2003', '\u2028',
  '\u202f', '\u3000', 'é', 'ü', 'ğ', 'ş', '\u{1f600}', '\\', '@', ':', '^', '`', '{', '}', '"', '<', '>', '|', "'",
  ';', '=', '&', '+', '[', ']', 'handoff', '/handoff', '/./', '/../', '/%2e%2e/',
];
const junk = (n) => Array.from({ length: n }, () => pick(PIECES)).join('');
const blanks = () => (chance(0.2) ? pick([' ', '\t', '\n', '\u0001', '  \u0000', '\r\n']) : '');

function scheme() {
  if (chance(0.03)) return pick(['http', 'https', 'file', 'x', '1com', 'com tezgaro.pos', '']);
  return chance(0.2) ? [...SCHEME].map((c) => (chance(0.5) ? c.toUpperCase() : c)).join('') : SCHEME;
}

function host() {
  const name = pick(['handoff', 'h', '', 'a.b', 'ü', '%41', 'a b', 'x^y', 'h%zz']);
  const user = chance(0.15) ? pick(['u', 'u:p', ':p', 'u:', 'a@b', 'ü:é']) + '@' : '';
  const port = chance(0.15) ? ':' + pick(['', '80', '0080', '65535', '65536', '8a', '99999999999']) : '';
  return user + name + port;
}

function rest() {
  switch (int(0, 5)) {
    case 0: return '/handoff';
    case 1: return '//' + host() + pick(['', '/', '/handoff', '/a/../b', '?q', '#f']);
    case 2: return pick(['/handoff', 'handoff', '/', '', '/./handoff', '/x/../handoff', '/.//handoff']) + junk(int(0, 4));
    case 3: return '/handoff?' + junk(int(0, 40));
    case 4: return '/handoff?' + 'k=v&'.repeat(int(100, 700)) + junk(int(0, 3));
    default: return junk(int(0, 12));
  }
}

function generate() {
  const out = [];
  for (let i = 0; i < COUNT; ++i) out.push(blanks() + scheme() + ':' + rest() + blanks());
  // The hand-off's length bound, exactly at and one past 2,048 bytes.
  const head = SCHEME + ':/handoff?';
  out.push(head + 'a'.repeat(2048 - head.length), head + 'a'.repeat(2049 - head.length));
  return out;
}

// The hand-off's rules on the written-back text, independently of ours.
function isHandoff(text) {
  if (Buffer.byteLength(text, 'utf8') > 2048) return false;
  if (/[\u0000-\u0020\u007f-\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]/u.test(text)) return false;
  if (text.includes('#')) return false;
  const prefix = SCHEME + ':/handoff';
  return text.startsWith(prefix) && (text.length === prefix.length || text[prefix.length] === '?');
}

function nodeHref(input) {
  try {
    const url = new URL(input);
    return ['ftp:', 'file:', 'http:', 'https:', 'ws:', 'wss:'].includes(url.protocol) ? null : url.href;
  } catch {
    return null;
  }
}

const inputs = generate();
const run = spawnSync(binary, [], { input: inputs.map((s) => JSON.stringify(s)).join('\n') + '\n', maxBuffer: 1 << 30 });
if (run.status !== 0) {
  console.error(`tezgaro-url-writer failed (${run.status}): ${run.stderr}`);
  process.exit(1);
}
const ours = run.stdout.toString('utf8').trimEnd().split('\n').map((l) => JSON.parse(l));
if (ours.length !== inputs.length) {
  console.error(`expected ${inputs.length} answers, got ${ours.length}`);
  process.exit(1);
}
let differences = 0;
let handoffs = 0;
for (let i = 0; i < inputs.length; ++i) {
  const href = nodeHref(inputs[i]);
  const expected = { href, handoff: href !== null && isHandoff(href) };
  if (expected.handoff) ++handoffs;
  if (ours[i].href !== expected.href || ours[i].handoff !== expected.handoff) {
    if (++differences <= 20) {
      console.error(`difference for ${JSON.stringify(inputs[i])}:\n  ours ${JSON.stringify(ours[i])}\n  node ${JSON.stringify(expected)}`);
    }
  }
}
console.log(`[url-oracle] ${inputs.length} URLs, ${handoffs} hand-off URLs, ${differences} differences`);
process.exit(differences === 0 ? 0 : 1);
