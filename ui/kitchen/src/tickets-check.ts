// The ticket feed's strict check written out once by hand. The page runs zod jitless (its policy allows no code
// built at run time), and walking the schema tree for every member of every ticket, with a fresh object for each,
// was most of a poll's time. This accepts exactly what `ticketsReply` accepts and gives the same value: an object
// is returned as parsed unless it carries members the schema does not name, which are then left out of a copy.
import { z } from "zod";
import type { ReplySchema } from "./request";
import type { Ticket, TicketsReply } from "./schemas";

type Item = Ticket["items"][number];
type Obj = Record<string, unknown>;

const DATE_TIME = z.regexes.datetime({ offset: true });
const SOURCES: ReadonlySet<unknown> = new Set(["POS", "QR"]);
const STATUSES: ReadonlySet<unknown> = new Set(["NEW", "PREPARING", "READY", "CANCELLED"]);

const ITEM_KEYS = ["lineId", "name", "quantity", "lineIds", "extras", "note", "voidedQuantity"] as const;
const TICKET_KEYS = ["ticketId", "checkId", "tableName", "source", "owner", "note", "printer", "items", "placedAt", "status", "statusAt"] as const;
const REPLY_KEYS = ["tickets", "serverTime"] as const;

/** Marks a failed check; never a value the schema could give. */
const BAD: unique symbol = Symbol("bad");

const isObject = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);
const positive = (v: unknown) => typeof v === "number" && Number.isFinite(v) && v > 0;
const dateTime = (v: unknown) => typeof v === "string" && DATE_TIME.test(v);
const optional = (v: unknown, check: (v: unknown) => boolean) => v === undefined || check(v);
const isString = (v: unknown) => typeof v === "string";

function strings(v: unknown, min: number): boolean {
  if (!Array.isArray(v) || v.length < min) return false;
  for (let i = 0; i < v.length; i++) if (typeof v[i] !== "string") return false;
  return true;
}
const optionalStrings = (v: unknown, min: number) => v === undefined || strings(v, min);

/** The object itself when every member it has is one of `keys`, else a copy of those members alone. */
function known<T>(o: Obj, keys: readonly string[], present: number): T {
  let own = 0;
  for (const k in o) if (Object.hasOwn(o, k)) own++;
  if (own === present) return o as T;
  const out: Obj = {};
  for (const k of keys) if (o[k] !== undefined) out[k] = o[k];
  return out as T;
}

/** 1 for a member that is there: counted without an array of them. */
const has = (v: unknown) => (v === undefined ? 0 : 1);

function item(v: unknown): Item | typeof BAD {
  if (!isObject(v)) return BAD;
  const { lineId, name, quantity, lineIds, extras, note, voidedQuantity } = v;
  if (!isString(lineId) || !isString(name) || !positive(quantity)) return BAD;
  if (!optionalStrings(lineIds, 1) || !optionalStrings(extras, 0) || !optional(note, isString) || !optional(voidedQuantity, positive)) return BAD;
  return known<Item>(v, ITEM_KEYS, 3 + has(lineIds) + has(extras) + has(note) + has(voidedQuantity));
}

/** Each element checked by `check`; the array itself while no element needed a copy. */
function list<T>(v: unknown, check: (e: unknown) => T | typeof BAD): T[] | typeof BAD {
  if (!Array.isArray(v)) return BAD;
  let out: unknown[] = v;
  for (let i = 0; i < v.length; i++) {
    const e = check(v[i]);
    if (e === BAD) return BAD;
    if (e !== v[i]) {
      if (out === v) out = v.slice(0, i);
      out[i] = e;
    } else if (out !== v) out[i] = e;
  }
  return out as T[];
}

function ticket(v: unknown): Ticket | typeof BAD {
  if (!isObject(v)) return BAD;
  const { ticketId, checkId, tableName, source, owner, note, printer, placedAt, status, statusAt } = v;
  if (!isString(ticketId) || !isString(checkId) || !isString(tableName) || !SOURCES.has(source) || !isString(owner)) return BAD;
  if (!optional(note, isString) || !optional(printer, isString) || !dateTime(placedAt) || !STATUSES.has(status) || !optional(statusAt, dateTime)) return BAD;
  const items = list(v.items, item);
  if (items === BAD) return BAD;
  const t = known<Ticket>(v, TICKET_KEYS, 8 + has(note) + has(printer) + has(statusAt));
  if (items === v.items) return t;
  if (t === v) return { ...t, items };
  t.items = items;
  return t;
}

function reply(v: unknown): TicketsReply | typeof BAD {
  if (!isObject(v) || !dateTime(v.serverTime)) return BAD;
  const tickets = list(v.tickets, ticket);
  if (tickets === BAD) return BAD;
  const r = known<TicketsReply>(v, REPLY_KEYS, 2);
  if (tickets === v.tickets) return r;
  if (r === v) return { ...r, tickets };
  r.tickets = tickets;
  return r;
}

export const ticketsReplyCheck: ReplySchema<TicketsReply> = {
  safeParse(input) {
    const data = reply(input);
    return data === BAD ? { success: false } : { success: true, data };
  },
};
