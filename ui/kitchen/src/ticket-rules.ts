// What the board shows of a ticket: ranks, allowed changes, local changes over the server's list, order, timers.
import type { SettableStatus } from "./gateway";
import type { Ticket } from "./schemas";

export type TicketStatus = Ticket["status"];

export const STATUS_RANK: Record<TicketStatus, number> = { NEW: 0, PREPARING: 1, READY: 2, CANCELLED: 3 };

export const STATUS_LABEL: Record<TicketStatus, string> = {
  NEW: "Yeni",
  PREPARING: "Hazırlanıyor",
  READY: "Hazır",
  CANCELLED: "İptal edildi",
};

export const STATUS_ACTIONS: readonly { status: SettableStatus; label: string }[] = [
  { status: "PREPARING", label: "Hazırlanıyor" },
  { status: "READY", label: "Sipariş Hazır" },
];

export function canChangeStatus(from: TicketStatus, to: TicketStatus): boolean {
  if (from === "NEW") return to === "PREPARING" || to === "READY";
  if (from === "PREPARING") return to === "READY";
  return false;
}

export interface LocalChange {
  status: SettableStatus;
  at: string;
  /** The first poll number that may drop the change; null until the server confirmed it. */
  settleAfterSeq: number | null;
}

export type LocalChanges = ReadonlyMap<string, LocalChange>;

export function applyOptimistic(tickets: readonly Ticket[], changes: LocalChanges): Ticket[] {
  if (changes.size === 0) return [...tickets];
  return tickets.map((t) => {
    const c = changes.get(t.ticketId);
    return c && STATUS_RANK[c.status] > STATUS_RANK[t.status] ? { ...t, status: c.status, statusAt: c.at } : t;
  });
}

/** The changes still to show after poll `seq`; the same map when nothing was dropped. */
export function settleOptimistic(tickets: readonly Ticket[], changes: LocalChanges, seq: number): LocalChanges {
  if (changes.size === 0) return changes;
  // Only the changed tickets' statuses are looked up: the changes are few, the list is long.
  const serverStatus = new Map<string, TicketStatus>();
  for (const t of tickets) if (changes.has(t.ticketId)) serverStatus.set(t.ticketId, t.status);
  const kept = new Map<string, LocalChange>();
  for (const [id, c] of changes) {
    const status = serverStatus.get(id);
    if (status === undefined || STATUS_RANK[status] >= STATUS_RANK[c.status]) continue;
    if (c.settleAfterSeq !== null && seq >= c.settleAfterSeq) continue;
    kept.set(id, c);
  }
  return kept.size === changes.size ? changes : kept;
}

// Every poll brings the same times again, and parsing them costs more than sorting: they are kept by text.
const parsed = new Map<string, number>();
const PARSED_MAX = 4_096;

function timeOf(text: string | undefined): number {
  if (text === undefined) return Number.NaN;
  let ms = parsed.get(text);
  if (ms === undefined) {
    if (parsed.size >= PARSED_MAX) parsed.clear();
    ms = Date.parse(text);
    parsed.set(text, ms);
  }
  return ms;
}

const byId = (a: Ticket, b: Ticket) => a.ticketId.localeCompare(b.ticketId);

export interface TicketGroups {
  pending: Ticket[];
  ready: Ticket[];
}

export function isDone(status: TicketStatus): boolean {
  return status === "READY" || status === "CANCELLED";
}

export function groupTickets(tickets: readonly Ticket[]): TicketGroups {
  const pending: { t: Ticket; at: number }[] = [];
  const ready: { t: Ticket; at: number }[] = [];
  for (const t of tickets) {
    if (isDone(t.status)) ready.push({ t, at: timeOf(t.statusAt ?? t.placedAt) });
    else {
      const at = timeOf(t.placedAt);
      pending.push({ t, at: Number.isNaN(at) ? Number.POSITIVE_INFINITY : at });
    }
  }
  pending.sort((a, b) => (a.at === b.at ? byId(a.t, b.t) : a.at < b.at ? -1 : 1));
  ready.sort((a, b) => (a.at > b.at ? -1 : a.at < b.at ? 1 : byId(a.t, b.t)));
  return { pending: pending.map((e) => e.t), ready: ready.map((e) => e.t) };
}

/** Ids of NEW tickets missing from the previous list; none on a first list (`known` null). */
export function findNewTickets(tickets: readonly Ticket[], known: ReadonlySet<string> | null): string[] {
  if (known === null) return [];
  return tickets.filter((t) => t.status === "NEW" && !known.has(t.ticketId)).map((t) => t.ticketId);
}

export function elapsedMs(ticket: Ticket, now: number): number {
  const since = timeOf(isDone(ticket.status) ? (ticket.statusAt ?? ticket.placedAt) : ticket.placedAt);
  if (Number.isNaN(since)) return 0;
  return Math.max(0, now - since);
}

export function formatElapsed(ms: number): string {
  const total = Math.floor(Math.max(0, ms) / 1000);
  const h = Math.floor(total / 3600);
  const mmss = `${String(Math.floor(total / 60) % 60).padStart(2, "0")}:${String(total % 60).padStart(2, "0")}`;
  return h > 0 ? `${h}:${mmss}` : mmss;
}

export type Urgency = "ok" | "warn" | "late";

export const WARN_MS = 300_000;
export const LATE_MS = 600_000;

export function urgency(ticket: Ticket, now: number): Urgency {
  if (isDone(ticket.status)) return "ok";
  const ms = elapsedMs(ticket, now);
  return ms >= LATE_MS ? "late" : ms >= WARN_MS ? "warn" : "ok";
}

export function cardClasses(ticket: Ticket, now: number, fresh: boolean): string {
  const parts = ["card", ticket.status.toLowerCase(), urgency(ticket, now)];
  if (fresh) parts.push("fresh");
  return parts.join(" ");
}

export const TIMER_LABEL: Record<TicketStatus, string> = {
  NEW: "bekliyor",
  PREPARING: "bekliyor",
  READY: "önce hazır oldu",
  CANCELLED: "iptal edildi",
};

/** The void badge of a line, and whether the whole line is void (struck through). */
export function voidBadge(item: Ticket["items"][number]): { text: string; full: boolean } | null {
  const voided = item.voidedQuantity ?? 0;
  if (voided <= 0) return null;
  return voided >= item.quantity ? { text: "İPTAL", full: true } : { text: `${voided} İPTAL`, full: false };
}

export const POLL_VISIBLE_MS = 3_000;
export const POLL_HIDDEN_MS = 15_000;
export const POLL_MAX_MS = 30_000;

export function pollDelay(failures: number, hidden: boolean): number {
  const base = hidden ? POLL_HIDDEN_MS : POLL_VISIBLE_MS;
  if (failures <= 0) return base;
  return Math.min(POLL_MAX_MS, Math.max(base, base * 2 ** Math.min(failures, 10)));
}
