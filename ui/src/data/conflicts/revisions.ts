// The revisions a resolution writes are named by what they hold, not at random: two registers that resolve the
// same conflict from the same revisions write the very same two revisions, so replication meets one merge
// instead of two sibling merges, whose shared ancestor would make the next merge count both sides' additions again.
import type { PouchDoc } from "../../infrastructure/pouchdb";
import { sha256Hex } from "../../infrastructure/runtime";

/** A revision history as the store gives it with `revs`. */
export interface RevisionHistory {
  start: number;
  ids: string[];
}

export function historyOf(d: PouchDoc): RevisionHistory | null {
  const h = d._revisions as { start?: unknown; ids?: unknown } | undefined;
  if (!h || typeof h.start !== "number" || !Array.isArray(h.ids)) return null;
  return { start: h.start, ids: h.ids.map(String) };
}

/** JSON with object members in byte order at every depth, so equal bodies give equal text wherever they were built. */
function canonicalJson(v: unknown): string {
  if (Array.isArray(v)) return `[${v.map((x) => (x === undefined ? "null" : canonicalJson(x))).join(",")}]`;
  if (typeof v === "object" && v !== null) {
    const keys = Object.keys(v)
      .filter((k) => (v as Record<string, unknown>)[k] !== undefined)
      .sort();
    return `{${keys.map((k) => `${JSON.stringify(k)}:${canonicalJson((v as Record<string, unknown>)[k])}`).join(",")}}`;
  }
  return JSON.stringify(v);
}

const revOf = (h: RevisionHistory) => `${h.start}-${h.ids[0] ?? ""}`;
const generation = (rev: string) => Number.parseInt(rev, 10);

function revisionId(parentRev: string, salt: string, content: Record<string, unknown>): string {
  return sha256Hex(canonicalJson({ parent: parentRev, salt, body: content })).slice(0, 32);
}

function child(parent: RevisionHistory, content: Record<string, unknown>, id: string): PouchDoc {
  const start = parent.start + 1;
  return { ...(content as PouchDoc), _rev: `${start}-${id}`, _revisions: { start, ids: [id, ...parent.ids] } };
}

const idOf = (rev: string) => rev.slice(rev.indexOf("-") + 1);
/** How many hexadecimal digits of a deletion's id name the result it went into, so that one is found at once. */
const NAMED = 16;

/** A deletion's id: a digest of its parent and result, then the first digits of the result's id. */
function deletionId(docId: string, parent: string, into: string): string {
  const digest = revisionId(parent, `resolved into ${into}`, { _id: docId, _deleted: true });
  return digest.slice(0, 32 - NAMED) + idOf(into).slice(0, NAMED);
}

/**
 * The two revisions of one resolution, for a write that keeps their ids (`new_edits: false`): the result on top of
 * the winner and the deletion on top of the losing revision, whose id names the result it went into.
 */
export function resolutionRevisions(
  result: PouchDoc,
  winner: RevisionHistory,
  loser: RevisionHistory,
): { stored: PouchDoc; deletion: PouchDoc } {
  const { _rev: _r, _revisions: _h, _conflicts: _c, ...content } = result;
  // The salt names the loser, so unlike resolutions of one winner never share an id.
  const stored = child(winner, content, revisionId(revOf(winner), `resolves ${revOf(loser)}`, content));
  const deletion = child(loser, { _id: result._id, _deleted: true }, deletionId(result._id, revOf(loser), String(stored._rev)));
  return { stored, deletion };
}

/** The digits of a deletion's id that name the result it may have gone into. */
export const namedResult = (deleted: string): string => idOf(deleted).slice(32 - NAMED);
/** The first digits of a revision's id, as a deletion names its result. */
export const resultName = (rev: string): string => idOf(rev).slice(0, NAMED);

/** Whether the deletion `deleted` (a child of `parent`) is the one a resolution into `into` wrote. */
export function isDeletionInto(docId: string, parent: string, deleted: string, into: string): boolean {
  return generation(deleted) === generation(parent) + 1 && idOf(deleted) === deletionId(docId, parent, into);
}
