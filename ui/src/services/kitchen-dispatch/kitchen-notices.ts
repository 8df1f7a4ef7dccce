// Notices of the kitchen on every register: its own sends that reached the kitchen or failed, and orders the
// kitchen marks ready. The first snapshot after start only remembers what is there, so nothing old is announced.
export interface NoticeEvent {
  _id: string;
  ticketId: string;
  status: string;
  detail?: string;
}
export interface NoticeTicket {
  _id: string;
  tableName: string;
  terminalId?: string;
}
export interface NoticeSink {
  notify: (text: string) => void;
  banner: (text: string) => void;
}

export const NOTICE_TEXTS = {
  dispatched: (tables: string) => `Mutfağa iletildi: ${tables}.`,
  failed: (tables: string) => `Mutfağa iletilemedi: ${tables}. Hesabı açıp "Yeniden gönder"e basın.`,
  ready: (table: string) => `Mutfak: ${table} siparişi hazır`,
  manyReady: (n: number) => `Mutfak: ${n} sipariş hazır`,
} as const;

const distinct = (items: readonly string[]) => [...new Set(items)].join(", ");

class SeenOnce {
  private seen: Set<string> | null = null;
  /** The events not seen before; none on the first call. */
  fresh<E extends { _id: string }>(events: readonly E[]): E[] {
    if (this.seen === null) {
      this.seen = new Set(events.map((e) => e._id));
      return [];
    }
    const out = events.filter((e) => !this.seen!.has(e._id));
    for (const e of out) this.seen.add(e._id);
    return out;
  }
}

export class KitchenDispatchNotifier {
  private readonly once = new SeenOnce();
  constructor(private readonly terminalId: () => string) {}

  handle(events: readonly NoticeEvent[], tickets: readonly NoticeTicket[], sink: NoticeSink): void {
    const fresh = this.once.fresh(events.filter((e) => e.status === "DISPATCHED" || e.status === "DISPATCH_FAILED"));
    const mine = (e: NoticeEvent) => tickets.find((t) => t._id === e.ticketId && t.terminalId === this.terminalId());
    const sent: string[] = [];
    const failed: string[] = [];
    for (const e of fresh) {
      const t = mine(e);
      if (t === undefined) continue;
      if (e.status === "DISPATCHED") sent.push(t.tableName);
      else failed.push(e.detail ? `${t.tableName} (${e.detail})` : t.tableName);
    }
    if (sent.length > 0) sink.notify(NOTICE_TEXTS.dispatched(distinct(sent)));
    if (failed.length > 0) sink.banner(NOTICE_TEXTS.failed(distinct(failed)));
  }
}

export class KitchenReadyNotifier {
  private readonly once = new SeenOnce();

  handle(events: readonly NoticeEvent[], tickets: readonly NoticeTicket[], sink: NoticeSink): void {
    const cancelled = new Set(events.filter((e) => e.status === "CANCELLED").map((e) => e.ticketId));
    const ready = this.once
      .fresh(events.filter((e) => e.status === "READY"))
      .flatMap((e) => (cancelled.has(e.ticketId) ? [] : (tickets.find((t) => t._id === e.ticketId) ?? [])));
    if (ready.length > 3) return sink.notify(NOTICE_TEXTS.manyReady(ready.length));
    for (const t of ready) sink.notify(NOTICE_TEXTS.ready(t.tableName));
  }
}
