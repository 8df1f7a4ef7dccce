import { describe, expect, it } from "vitest";
import { REPLACE_ALL_TEXT, at, deepCopy, installShims, replaceAll } from "../shims";

describe("shell shims for older web views", () => {
  it("copies dates, maps, sets and cycles deeply, keeping shared references shared", () => {
    const shared = { n: 1 };
    const a: Record<string, unknown> = { d: new Date(5), m: new Map([["k", shared]]), s: new Set([shared]), l: [shared] };
    a.self = a;
    const c = deepCopy(a);
    expect(c).not.toBe(a);
    expect(c.self).toBe(c);
    expect((c.d as Date).getTime()).toBe(5);
    const copied = (c.m as Map<string, object>).get("k");
    expect(copied).toEqual(shared);
    expect(copied).not.toBe(shared);
    expect((c.l as object[])[0]).toBe(copied);
    expect([...(c.s as Set<object>)][0]).toBe(copied);
  });

  it("makes version-4 UUIDs from the random bytes alone", () => {
    const g: Record<string, unknown> = { crypto: { getRandomValues: (b: Uint8Array) => b.fill(0xff) } };
    installShims(g);
    expect((g.crypto as { randomUUID: () => string }).randomUUID()).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
  });

  it("installs only what is missing; replace-all needs a global pattern; at counts back from the end", () => {
    const own = () => "mine";
    const g: Record<string, unknown> = { structuredClone: own };
    installShims(g);
    expect(g.structuredClone).toBe(own);
    expect(() => replaceAll.call("a.b", /\./, "")).toThrow(REPLACE_ALL_TEXT);
    expect([replaceAll.call("a.b.c", ".", "-"), replaceAll.call("a.b", /\./g, "")]).toEqual(["a-b-c", "ab"]);
    expect([at.call([1, 2, 3], -1), at.call([1, 2, 3], 3), at.call([1, 2, 3], -4)]).toEqual([3, undefined, undefined]);
  });
});
