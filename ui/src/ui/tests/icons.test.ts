// The icon sheet against the screens and the font's own sheet: an icon a screen names but the sheet lacks draws
// nothing, and a code point copied wrong draws another icon.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const SRC = join(__dirname, "..", "..");
const sheet = readFileSync(join(SRC, "ui", "icons.css"), "utf8");
const upstream = readFileSync(join(SRC, "..", "node_modules", "font-awesome", "css", "font-awesome.css"), "utf8");

function sourceFiles(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === "tests" ? [] : sourceFiles(path);
    return /\.(svelte|ts)$/.test(name) ? [path] : [];
  });
}
/** Icon name → code point, from a sheet's `.fa-x::before { content: "\fxxx" }` rules (one or two colons). */
function codePoints(css: string): Map<string, string> {
  const points = new Map<string, string>();
  for (const m of css.matchAll(/((?:\.fa-[a-z0-9-]+::?before,?\s*)+)\{\s*content:\s*"(\\[0-9a-f]+)";\s*\}/g)) {
    for (const name of m[1]!.match(/fa-[a-z0-9-]+/g) ?? []) points.set(name, m[2]!);
  }
  return points;
}

/** Classes that change how an icon is drawn rather than which. */
const MODIFIERS = ["fa-spin"];

describe("icon sheet", () => {
  const ours = codePoints(sheet);
  it("holds every icon the screens name, with the font's own code point", () => {
    const named = new Set(sourceFiles(SRC).flatMap((f) => readFileSync(f, "utf8").match(/\bfa-[a-z0-9-]+/g) ?? []));
    expect(named.size).toBeGreaterThan(10);
    const theirs = codePoints(upstream);
    for (const name of named) {
      if (MODIFIERS.includes(name)) {
        expect(sheet, name).toContain(`.${name} {`);
        continue;
      }
      expect(ours.get(name), `${name} in icons.css`).toBeDefined();
      expect(ours.get(name), name).toBe(theirs.get(name));
    }
  });
  it("loads the font from the package through the build, nothing from outside", () => {
    const urls = [...sheet.matchAll(/url\(\s*"([^"]+)"\s*\)/g)].map((m) => m[1]);
    expect(urls).toEqual(["../../node_modules/font-awesome/fonts/fontawesome-webfont.woff2"]);
  });
});
