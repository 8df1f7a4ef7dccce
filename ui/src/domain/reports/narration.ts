// The latest check activity as short sentences: who did what, on which table.
import { compareUtf8 } from "../events/order";
import { eventKurus, type LooseEvent } from "../events/upgrade";
import { formatKurus, lineAmount } from "../money/amounts";
import { METHOD_LABELS } from "./counters";

export interface NarratedEntry {
  id: string;
  occurredAt: string;
  actorId: string;
  eventType: string;
  description: string;
  tableId?: string;
  productId?: string;
}

export interface NameDirectory {
  actors: ReadonlyMap<string, string>;
  tables: ReadonlyMap<string, string>;
}


export function actorName(actor: string, names?: NameDirectory): string {
  const known = names?.actors.get(actor);
  if (known !== undefined) return known;
  if (actor === "qr-menu") return "QR Menü";
  if (actor.startsWith("menu-participant:")) return "QR misafiri";
  return actor;
}

const str = (v: unknown): string | null => (typeof v === "string" ? v : null);
const num = (v: unknown): number => (typeof v === "number" && Number.isFinite(v) ? v : 0);
const money = (e: LooseEvent, v: unknown) => formatKurus(typeof v === "number" && Number.isFinite(v) ? eventKurus(e.schemaVersion, v) : 0);

type Sentence = (e: LooseEvent, p: Record<string, unknown>, actor: string, names?: NameDirectory) => { text: string; tableId?: string; productId?: string };

/** One sentence per event type. */
const SENTENCES: Readonly<Record<string, Sentence>> = {
  ticket_opened: (_e, p, _a, names) => ({
    text: `${actorName(str(p.ownerId) ?? "", names)}: yeni hesap açıldı.`,
    ...(str(p.tableId) ? { tableId: str(p.tableId)! } : {}),
  }),
  ticket_line_added: (e, p, actor) => ({
    text: `${actor}: ${str(p.productNameSnapshot) ?? str(p.productId) ?? "?"} × ${num(p.quantity)} eklendi (${formatKurus(lineAmount(eventKurus(e.schemaVersion, num(p.unitPrice)), num(p.quantity)))}).`,
    ...(str(p.productId) ? { productId: str(p.productId)! } : {}),
  }),
  ticket_line_voided: (_e, p, actor) => ({ text: `${actor}: ${num(p.quantity)} adet ürün iptal edildi — ${str(p.reason) ?? ""}` }),
  ticket_line_gifted: (_e, p, actor) => ({ text: `${actor}: ${num(p.quantity)} adet ürün ikram edildi — ${str(p.reason) ?? ""}` }),
  ticket_transferred: (_e, p, actor) => ({ text: `${actor}: masa taşındı.`, ...(str(p.toTableId) ? { tableId: str(p.toTableId)! } : {}) }),
  payment_recorded: (e, p, actor) => {
    const method = str(p.method) ?? "";
    return { text: `${actor}: ${money(e, p.amount)} ${METHOD_LABELS[method] ?? method} ödemesi alındı.` };
  },
  payment_reversed: (e, p, actor) => ({ text: `${actor}: ${money(e, p.amount)} ödeme geri alındı — ${str(p.reason) ?? ""}` }),
  ticket_closed: (e, p, actor) => ({ text: `${actor}: hesap kapatıldı (${money(e, p.recordedPaymentTotal)}).` }),
  ticket_reopened: (_e, p, actor) => ({ text: `${actor}: hesap yeniden açıldı — ${str(p.reason) ?? ""}` }),
};

/** The newest `limit` check events as sentences, newest first. */
export function narrateCheckEvents(events: readonly LooseEvent[], o: { limit?: number; names?: NameDirectory } = {}): NarratedEntry[] {
  const limit = o.limit ?? 50;
  // An order writes its opening and its lines at one instant: the opening goes first, so the lines know the table.
  const opensFirst = (e: LooseEvent) => (e.eventType === "ticket_opened" ? 0 : 1);
  const sorted = [...events].sort((a, b) => compareUtf8(str(a.occurredAt) ?? "", str(b.occurredAt) ?? "") || opensFirst(a) - opensFirst(b));
  const tableOf = new Map<string, string>();
  const numberOf = new Map<string, string>();
  const busy = new Set<string>();
  const out: NarratedEntry[] = [];
  for (const e of sorted) {
    const check = str(e.aggregateId) ?? "";
    const p = typeof e.payload === "object" && e.payload !== null ? e.payload : {};
    if (e.eventType === "ticket_opened") {
      if (str(p.tableId)) tableOf.set(check, str(p.tableId)!);
      if (p.checkNo !== undefined && p.checkNo !== null) numberOf.set(check, String(p.checkNo));
    } else if (e.eventType === "ticket_transferred" && str(p.toTableId)) tableOf.set(check, str(p.toTableId)!);
    if (e.eventType === "ticket_line_added" || e.eventType === "payment_recorded") busy.add(check);
    const actor = actorName(str(e.actorId) ?? "", o.names);
    const sentence = SENTENCES[e.eventType];
    let said = sentence ? sentence(e, p, actor, o.names) : { text: `Bilinmeyen olay: ${e.eventType}` };
    if (e.eventType === "ticket_closed" && !busy.has(check) && num(p.expectedTotal) === 0 && num(p.recordedPaymentTotal) === 0) {
      said = { text: `${actor}: boş hesap temizlendi.` };
    }
    const tableId = said.tableId ?? tableOf.get(check);
    const tableName = tableId !== undefined && o.names ? o.names.tables.get(tableId) : undefined;
    const checkNo = numberOf.get(check);
    const prefix = [tableName, checkNo !== undefined ? `#${checkNo}` : undefined].filter((x) => x !== undefined).join(" ");
    out.push({
      id: e._id,
      occurredAt: str(e.occurredAt) ?? "",
      actorId: str(e.actorId) ?? "",
      eventType: e.eventType,
      description: prefix === "" ? said.text : `${prefix} — ${said.text}`,
      ...(tableId !== undefined ? { tableId } : {}),
      ...(said.productId !== undefined ? { productId: said.productId } : {}),
    });
  }
  return out.reverse().slice(0, limit);
}
