#!/usr/bin/env node
// The texts the screens must show: every double-quoted text of 8 to 160 characters in the front end's sections of
// the requirements (headings "… 24.1nn: …") must be held by some source under src/, or be listed in
// texts-left-out.json with the reason it is not. A text with placeholders ("Yazıcı eklendi: {name}.") is held when
// one source file holds each of its fixed pieces in order. The requirements live beside the clone (../shared), not
// in it: without them (a plain clone) the sweep says so and passes; the list of reasons is checked either way.
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const UI_ROOT = fileURLToPath(new URL("..", import.meta.url));
const LEFT_OUT_FILE = join(UI_ROOT, "scripts", "texts-left-out.json");
const SECTION = /^# \S+ 24\.1\d\d:/;
const MIN = 8;
const MAX = 160;

/** The requirements' folder beside the clone, or beside a folder above it. */
function requirementsDir() {
  let dir = dirname(dirname(UI_ROOT.replace(/\/$/, "")));
  for (;;) {
    const candidate = join(dir, "shared", "spec");
    if (existsSync(candidate)) return candidate;
    const parent = dirname(dir);
    if (parent === dir) return null;
    dir = parent;
  }
}

/** The quoted texts of the front end's sections, each once, in the order they first appear. */
export function quotedTexts(markdown) {
  const texts = new Set();
  let inside = false;
  for (const line of markdown.split("\n")) {
    if (line.startsWith("# ")) inside = SECTION.test(line);
    if (!inside) continue;
    for (const m of line.matchAll(/"([^"\n]*)"/g)) {
      const text = m[1];
      if (text.length >= MIN && text.length <= MAX) texts.add(text);
    }
  }
  return [...texts];
}

/**
 * The fixed pieces of a text: what lies between its placeholders ({name}, <n>, …), without the bullets and punctuation at their
 * ends, which the code often joins in ("Yazıcı taraması başarısız" and `${what}: ${text}`).
 */
export function fixedPieces(text) {
  return text
    .split(/\{[^}]*\}|<[^>]*>|…/)
    .map((p) => p.replace(/^[\s•:;,.()—-]+|[\s:;,.()—-]+$/g, ""))
    .filter((p) => p.length > 0);
}

/**
 * Whether one source holds the text's fixed pieces in order. Pieces under 8 characters ("Hesap #", ".") are often
 * built by a shared helper, so only the longer ones count (the longest one when all are short).
 */
export function held(text, sources) {
  const all = fixedPieces(text);
  if (all.length === 0) return true;
  const long = all.filter((p) => p.length >= MIN);
  const pieces = long.length > 0 ? long : [all.reduce((a, b) => (b.length > a.length ? b : a))];
  return sources.some((source) => {
    let at = 0;
    for (const piece of pieces) {
      const found = source.indexOf(piece, at);
      if (found < 0) return false;
      at = found + piece.length;
    }
    return true;
  });
}

function sourcesUnder(dir) {
  const out = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) {
      // Tests restate the texts; the screens and controllers must hold them.
      if (name !== "tests" && name !== "testing") out.push(...sourcesUnder(path));
    } else if (/\.(ts|svelte|js|mjs|json|css|html)$/.test(name)) {
      // A screen writes "<" and ">" in its markup as entities; the text it shows is what counts.
      out.push(readFileSync(path, "utf8").replaceAll("&gt;", ">").replaceAll("&lt;", "<").replaceAll("&amp;", "&"));
    }
  }
  return out;
}

function readLeftOut() {
  const list = JSON.parse(readFileSync(LEFT_OUT_FILE, "utf8"));
  const problems = [];
  for (const [i, entry] of list.entries()) {
    if (typeof entry?.text !== "string" || typeof entry?.reason !== "string" || entry.reason.trim().length < 10) {
      problems.push(`texts-left-out.json[${i}]: each entry needs "text" and a "reason" that says why`);
    }
  }
  return { list, problems };
}

function main() {
  const { list, problems } = readLeftOut();
  if (problems.length > 0) {
    for (const p of problems) console.error(`[texts] ${p}`);
    process.exit(1);
  }
  const dir = requirementsDir();
  if (dir === null) {
    console.log("[texts] skipped: the requirements' folder beside the clone is not here");
    return;
  }
  const markdown = readdirSync(dir)
    .filter((f) => f.endsWith(".md"))
    .map((f) => readFileSync(join(dir, f), "utf8"))
    .join("\n");
  const texts = quotedTexts(markdown);
  const sources = sourcesUnder(join(UI_ROOT, "src"));
  // A sweep that stopped seeing missing texts would pass every tree: a planted text must be reported.
  const planted = quotedTexts('# Bölüm 24.199: x\n"Bu metni hiçbir ekran göstermiyor: {n} kez"');
  if (planted.length !== 1 || held(planted[0], sources)) {
    console.error("[texts] the sweep no longer reports a planted missing text");
    process.exit(1);
  }
  const leftOut = new Set(list.map((e) => e.text));
  const missing = texts.filter((t) => !held(t, sources) && !leftOut.has(t));
  const stale = list.filter((e) => texts.includes(e.text) && held(e.text, sources)).map((e) => e.text);
  for (const t of stale) console.log(`[texts] now shown, can leave the list: "${t}"`);
  if (missing.length > 0) {
    for (const t of missing) console.error(`[texts] no source shows: "${t}"`);
    console.error(`[texts] ${missing.length} of ${texts.length} texts missing; show them or list them with a reason`);
    process.exit(1);
  }
  console.log(`[texts] ${texts.length} texts: each shown or left out with its reason (${list.length} left out)`);
}

if (process.argv[1] === fileURLToPath(import.meta.url)) main();
