/** The members every fold orders by; a member that is no text orders as the empty text, as on the native side. */
export interface OrderedEvent {
  _id: string;
  occurredAt: string;
  terminalId: string;
}

// UTF-16 code units order characters above U+FFFF (surrogate pairs, D800–DFFF) before U+E000–U+FFFF; UTF-8
// bytes, which the native side compares, order them after. Shifting the two ranges past each other gives the
// byte order on code units.
function byteRank(unit: number): number {
  return unit >= 0xe000 ? unit - 0x800 : unit + 0x2000;
}

/** Orders two texts by their UTF-8 bytes, identical on every engine and on the native side (never localeCompare). */
export function compareUtf8(a: string, b: string): number {
  if (a === b) return 0;
  const n = Math.min(a.length, b.length);
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    return x >= 0xd800 && y >= 0xd800 ? byteRank(x) - byteRank(y) : x - y;
  }
  return a.length - b.length;
}

const textOf = (v: unknown): string => (typeof v === "string" ? v : "");

/**
 * Where a check event's id stands among the events of its attempt, as on the native side: a register writes an
 * attempt's events with one time, and their ids ("check-event:<attempt>-open", "-line-<n>", "-move", "-reopen",
 * "-pay", "-close", "-reverse") do not sort in the order they were written ("-close" before "-pay", "-line-10"
 * before "-line-2"). Any other id is its own attempt with step 0.
 */
interface AttemptStep {
  attempt: string;
  step: number;
  line: string;
}

const CHECK_EVENT_PREFIX = "check-event:";
const STEPS: readonly (readonly [string, number])[] = [
  ["-open", 1],
  ["-move", 3],
  ["-reopen", 4],
  ["-pay", 5],
  ["-close", 6],
  ["-reverse", 7],
];
const LINE_STEP = "-line-";
const DIGITS = /^[0-9]+$/;

function attemptStep(id: string): AttemptStep {
  const own = { attempt: id, step: 0, line: "" };
  if (!id.startsWith(CHECK_EVENT_PREFIX)) return own;
  for (const [suffix, step] of STEPS) {
    if (id.endsWith(suffix) && id.length > CHECK_EVENT_PREFIX.length + suffix.length) return { attempt: id.slice(0, -suffix.length), step, line: "" };
  }
  const at = id.lastIndexOf(LINE_STEP);
  if (at <= CHECK_EVENT_PREFIX.length) return own;
  const line = id.slice(at + LINE_STEP.length);
  return DIGITS.test(line) ? { attempt: id.slice(0, at), step: 2, line } : own;
}

/** A line's index by its number of digits, then its digits: numbers, with no limit on their size. */
function compareSteps(a: AttemptStep, b: AttemptStep, texts: (x: string, y: string) => number): number {
  return texts(a.attempt, b.attempt) || a.step - b.step || a.line.length - b.line.length || texts(a.line, b.line);
}

export function compareEvents(a: OrderedEvent, b: OrderedEvent): number {
  const x = textOf(a._id);
  const y = textOf(b._id);
  return (
    compareUtf8(textOf(a.occurredAt), textOf(b.occurredAt)) ||
    compareUtf8(textOf(a.terminalId), textOf(b.terminalId)) ||
    compareSteps(attemptStep(x), attemptStep(y), compareUtf8) ||
    compareUtf8(x, y)
  );
}

/** Whether a value read from a store can be folded at all: an object with a text `_id`. */
export function hasTextId<E>(e: E): boolean {
  return typeof e === "object" && e !== null && typeof (e as { _id?: unknown })._id === "string";
}

const ABOVE_SURROGATES = /[\uD800-\uFFFF]/;

/** A text whose code units order as the original's UTF-8 bytes. */
function byteOrderKey(text: string): string {
  let out = "";
  for (let i = 0; i < text.length; i++) out += String.fromCharCode(byteRank(text.charCodeAt(i)));
  return out;
}

interface Keyed<E> {
  at: string;
  terminal: string;
  step: AttemptStep;
  id: string;
  e: E;
}

const compareUnits = (x: string, y: string): number => (x < y ? -1 : x > y ? 1 : 0);

function compareKeys(a: Keyed<unknown>, b: Keyed<unknown>): number {
  if (a.at !== b.at) return a.at < b.at ? -1 : 1;
  if (a.terminal !== b.terminal) return a.terminal < b.terminal ? -1 : 1;
  return compareSteps(a.step, b.step, compareUnits) || compareUnits(a.id, b.id);
}

// Below U+D800 code units order as UTF-8 bytes do: folds sort every check's events, so the engine's own text
// comparison serves unless a member reaches that range, and only then are byte-order keys made. The steps are
// read only for events of one time and terminal.
function compareBelowSurrogates(a: OrderedEvent, b: OrderedEvent): number {
  const x = textOf(a.occurredAt);
  const y = textOf(b.occurredAt);
  if (x !== y) return x < y ? -1 : 1;
  const s = textOf(a.terminalId);
  const u = textOf(b.terminalId);
  if (s !== u) return s < u ? -1 : 1;
  return compareSteps(attemptStep(a._id), attemptStep(b._id), compareUnits) || compareUnits(a._id, b._id);
}

/** One event per `_id` (the last read wins), then event order; documents without a text `_id` are left out. */
export function orderEvents<E extends OrderedEvent>(events: readonly E[]): E[] {
  const byId = new Map<string, E>();
  let wide = false;
  for (const e of events) {
    if (typeof e !== "object" || e === null || typeof e._id !== "string") continue;
    byId.set(e._id, e);
    wide ||= ABOVE_SURROGATES.test(e._id) || ABOVE_SURROGATES.test(textOf(e.occurredAt)) || ABOVE_SURROGATES.test(textOf(e.terminalId));
  }
  if (!wide) return [...byId.values()].sort(compareBelowSurrogates);
  const keyed: Keyed<E>[] = [];
  for (const e of byId.values()) {
    const own = attemptStep(e._id);
    const step = { attempt: byteOrderKey(own.attempt), step: own.step, line: own.line };
    keyed.push({ at: byteOrderKey(textOf(e.occurredAt)), terminal: byteOrderKey(textOf(e.terminalId)), step, id: byteOrderKey(e._id), e });
  }
  return keyed.sort(compareKeys).map((k) => k.e);
}

/** Groups events by `aggregateId` (no text: the empty one), the groups in the order each first appears. */
export function groupByAggregate<E extends { aggregateId?: unknown }>(events: readonly E[]): Map<string, E[]> {
  const groups = new Map<string, E[]>();
  for (const e of events) {
    const key = textOf(e.aggregateId);
    const g = groups.get(key);
    if (g) g.push(e);
    else groups.set(key, [e]);
  }
  return groups;
}
