// Which writes a revision's content holds. A resolution folds the losing branch into a child of the winner, so
// its content holds writes that are not on its own path; the deletion it leaves on the losing branch names it
// (see revisions.ts), and that is how they are found again. Merges that add differences (counters, stock counts)
// need this: adding a side's difference to a base whose writes the other side already holds counts them twice.
import { isDeletionInto, namedResult, resultName } from "./revisions";

/** A leaf of the document's revision tree: its revision and its path, newest first. */
export interface Leaf {
  rev: string;
  deleted: boolean;
  path: string[];
}

export class RevisionTree {
  /** Where each revision's path starts: a leaf's path and the index of the revision in it. */
  private readonly at = new Map<string, { path: string[]; i: number }>();
  /** Resolution result → the losing revisions folded into it. */
  private readonly folded = new Map<string, string[]>();

  constructor(docId: string, leaves: readonly Leaf[]) {
    for (const leaf of leaves) leaf.path.forEach((rev, i) => this.at.has(rev) || this.at.set(rev, { path: leaf.path, i }));
    const byName = new Map<string, string[]>();
    for (const rev of this.at.keys()) byName.set(resultName(rev), [...(byName.get(resultName(rev)) ?? []), rev]);
    for (const leaf of leaves) {
      const parent = leaf.path[1];
      if (!leaf.deleted || parent === undefined) continue;
      const into = byName.get(namedResult(leaf.rev))?.find((m) => isDeletionInto(docId, parent, leaf.rev, m));
      if (into !== undefined) this.folded.set(into, [...(this.folded.get(into) ?? []), parent]);
    }
  }

  private pathOf(rev: string): string[] {
    const where = this.at.get(rev);
    return where ? where.path.slice(where.i) : [rev];
  }

  /** Every revision whose writes `rev` holds: its path and, through each resolution on it, the branches folded in. */
  private holds(rev: string): Set<string> {
    const out = new Set<string>();
    const todo = [rev];
    while (todo.length > 0) {
      for (const r of this.pathOf(todo.pop()!)) {
        // What is already held came with its whole path.
        if (out.has(r)) break;
        out.add(r);
        todo.push(...(this.folded.get(r) ?? []));
      }
    }
    return out;
  }

  /** The writes `rev` holds: resolutions write nothing of their own. */
  private writes(rev: string): Set<string> {
    return new Set([...this.holds(rev)].filter((r) => !this.folded.has(r)));
  }

  /**
   * The base for adding the differences of `a` and `b`: a revision that holds exactly the writes both hold, so
   * a + b − base counts every write once. `shared` when no known revision holds just those, `none` when they
   * share no write at all.
   */
  additiveBase(a: string, b: string): { base: string } | "shared" | "none" {
    const wa = this.writes(a);
    const shared = new Set([...this.writes(b)].filter((r) => wa.has(r)));
    if (shared.size === 0) return "none";
    const generation = (r: string) => Number.parseInt(r, 10);
    const candidates = [...new Set([...this.holds(a), ...this.holds(b)])].sort((x, y) => generation(y) - generation(x));
    for (const r of candidates) {
      const w = this.writes(r);
      if (w.size === shared.size && [...w].every((x) => shared.has(x))) return { base: r };
    }
    return "shared";
  }
}
