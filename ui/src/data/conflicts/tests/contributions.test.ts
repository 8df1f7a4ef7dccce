import { describe, expect, it } from "vitest";
import { RevisionTree, type Leaf } from "../contributions";
import { resolutionRevisions } from "../revisions";

// Paths newest first, as the store gives them; a fold is a resolution as the resolver writes it, with its deletion.
const gen = (rev: string) => Number.parseInt(rev, 10);
const write = (path: string[], tag: string): string[] => [`${gen(path[0]!) + 1}-${tag}`, ...path];
const history = (path: string[]) => ({ start: gen(path[0]!), ids: path.map((r) => r.slice(r.indexOf("-") + 1)) });
function fold(winner: string[], loser: string[], deletions: Leaf[]): string[] {
  const { stored, deletion } = resolutionRevisions({ _id: "d", folded: loser[0] }, history(winner), history(loser));
  deletions.push({ rev: String(deletion._rev), deleted: true, path: [String(deletion._rev), ...loser] });
  return [String(stored._rev), ...winner];
}
const live = (path: string[]): Leaf => ({ rev: path[0]!, deleted: false, path });

describe("the base two sides' differences are added to", () => {
  const o = ["1-o"];
  const [a, b] = [write(o, "a"), write(o, "b")];
  const c = write(write(o, "c1"), "c2");
  const cases: { name: string; build(d: Leaf[]): [string[], string[]]; want: ReturnType<RevisionTree["additiveBase"]> }[] = [
    { name: "two plain branches: their shared ancestor", build: () => [a, b], want: { base: "1-o" } },
    { name: "a write on the losing side after it was folded in: the folded revision", build: (d) => [fold(a, b, d), write(b, "b3")], want: { base: "2-b" } },
    { name: "one side holds every write of the other: that side", build: (d) => [fold(fold(c, a, d), b, d), fold(a, b, d)], want: { base: fold(a, b, [])[0]! } },
    { name: "no shared revision", build: () => [["1-x"], ["1-y"]], want: "none" },
    {
      name: "both sides folded the same two branches in other orders: no revision holds just those",
      build: (d) => {
        const [x, y] = [write(o, "x"), write(o, "y")];
        return [write(fold(fold(write(o, "w"), x, d), y, d), "p"), write(fold(fold(write(o, "z"), y, d), x, d), "q")];
      },
      want: "shared",
    },
  ];
  it.each(cases)("$name", ({ build, want }) => {
    const deletions: Leaf[] = [];
    const [w, l] = build(deletions);
    const tree = new RevisionTree("d", [live(w), live(l), ...deletions]);
    expect(tree.additiveBase(w[0]!, l[0]!)).toEqual(want);
  });
});
