// Accepting, rejecting and advancing a marketplace order: an accepted order becomes a check on the takeaway table,
// written under ids every register computes alike, and a marketplace event records each step.
import type { MarketplaceOrder } from "../../domain/marketplace/order-fold";
import { OPERATION_ID_PATTERN } from "../../domain/events/streams";
import { failureText, type Digest } from "../checks";
import { marketplaceCheckIds, marketplaceLines, marketplaceOperationId, marketplaceOperationParts as P, type CatalogueProduct, type MarketplaceItem } from "./marketplace-ids";

type Result = { ok: boolean; message: string };
const TAKEAWAY = "Paket Servis";
const DEFAULT_PREP_MINUTES = 20;

export const MARKETPLACE_TEXTS = {
  notAcceptable: (no: string, status: string) => `Sipariş ${no} artık kabul edilemez (${status}).`,
  noTakeaway: "Paket Servis masası henüz hazır değil; birkaç saniye sonra tekrar deneyin.",
  checkWriteFailedLog: (no: string) => `Pazaryeri siparişi adisyon yazımı başarısız (${no})`,
  accepted: (no: string, minutes: number) => `Pazaryeri siparişi ${no} kabul edildi (${minutes} dk).`,
  acceptFailedLog: (no: string) => `Pazaryeri siparişi kabul edilemedi (${no})`,
  acceptFailed: "Pazaryeri siparişi kabul edilemedi",
  notRejectable: (no: string, status: string) => `Sipariş ${no} artık reddedilemez (${status}).`,
  rejected: (no: string) => `Pazaryeri siparişi ${no} reddedildi.`,
  rejectFailed: (text: string) => `Pazaryeri siparişi reddedilemedi: ${text}`,
  notAdvanceable: (no: string, status: string) => `Sipariş ${no} bu aşamada ilerletilemez (${status}).`,
  advanced: (no: string, text: string) => `Sipariş ${no} ${text}.`,
  advanceFailed: (text: string) => `Pazaryeri durumu yazılamadı: ${text}`,
  badOperationId: (id: string) => `Geçersiz operationId: "${id}". Beklenen desen: ${OPERATION_ID_PATTERN}`,
} as const;

export const ADVANCE_TEXTS: Readonly<Record<string, string>> = {
  preparing: "hazırlanıyor",
  ready: "hazır",
  dispatched: "kuryeye verildi",
  delivered: "teslim edildi",
};
const NOT_ADVANCEABLE = new Set(["received", "rejected", "cancelled", "delivered"]);

export interface MarketplaceOrdersDeps {
  confirmOrder: (
    table: { _id: string; name: string },
    items: readonly unknown[],
    owner: string,
    attemptId: string,
    origin: { channel: "marketplace"; marketplaceOrderId: string; checkId: string },
  ) => Promise<{ ok: boolean; message: string }>;
  appendEvent: (event: Record<string, unknown>) => Promise<unknown>;
  catalogue: () => Promise<{ tables: readonly { _id: string; name: string }[]; products: readonly CatalogueProduct[] }>;
  /** The check's events as stored, empty when there are none. */
  checkEvents: (checkId: string) => Promise<readonly { eventType: string; payload: Record<string, unknown> }[]>;
  digest: Digest;
  terminalId: () => string;
  nowIso: () => string;
  nowMs: () => number;
  warn: (text: string, failure?: unknown) => void;
}

export type MarketplaceEventDeps = Pick<MarketplaceOrdersDeps, "appendEvent" | "digest" | "terminalId" | "nowIso">;

/** A marketplace event written by this register under the stable id of its parts. */
export function appendMarketplaceEvent(
  d: MarketplaceEventDeps,
  e: { aggregateId: string; parts: readonly unknown[]; eventType: string; actorId: string; payload: Record<string, unknown> },
): Promise<unknown> {
  const operationId = marketplaceOperationId(e.parts, d.digest);
  if (!OPERATION_ID_PATTERN.test(operationId)) return Promise.reject(new Error(MARKETPLACE_TEXTS.badOperationId(operationId)));
  return d.appendEvent({
    _id: `marketplace-event:${operationId}`,
    db_name: "marketplace_events",
    type: "marketplace_event",
    schemaVersion: 1,
    occurredAt: d.nowIso(),
    operationId,
    eventType: e.eventType,
    aggregateId: e.aggregateId,
    terminalId: d.terminalId(),
    actorId: e.actorId,
    source: "device",
    payload: e.payload,
  });
}

export class MarketplaceOrders {
  constructor(private readonly d: MarketplaceOrdersDeps) {}

  private event(order: Pick<MarketplaceOrder, "aggregateId">, parts: readonly unknown[], eventType: string, actorId: string, payload: Record<string, unknown>) {
    return appendMarketplaceEvent(this.d, { aggregateId: order.aggregateId, parts, eventType, actorId, payload });
  }

  /** Another register made this order's check already: it exists, or its opening and a line are stored. */
  async hasConcurrentMarketplaceCheck(aggregateId: string, checkId: string): Promise<boolean> {
    const events = await this.d.checkEvents(checkId);
    const opened = events.some((e) => e.eventType === "ticket_opened" && e.payload.channel === "marketplace" && e.payload.marketplaceOrderId === aggregateId);
    return opened && events.some((e) => e.eventType === "ticket_line_added");
  }

  async accept(order: MarketplaceOrder, actorName: string, prepMinutes?: number): Promise<Result> {
    const T = MARKETPLACE_TEXTS;
    if (order.status !== "received") return { ok: false, message: T.notAcceptable(order.displayNo, order.status) };
    const minutes = Math.max(1, Math.round(prepMinutes ?? order.defaultPrepMinutes ?? DEFAULT_PREP_MINUTES));
    try {
      const { checkId, attemptId } = marketplaceCheckIds(order.aggregateId, this.d.digest);
      if ((await this.d.checkEvents(checkId)).length === 0) {
        const catalogue = await this.d.catalogue();
        const table = catalogue.tables.find((t) => t.name === TAKEAWAY);
        if (table === undefined) return { ok: false, message: T.noTakeaway };
        const lines = marketplaceLines({
          platform: order.platform,
          items: order.items as MarketplaceItem[],
          customerNote: order.customerNote,
          products: catalogue.products,
          owner: actorName,
          nowMs: this.d.nowMs(),
        });
        let written: { ok: boolean; message: string };
        try {
          written = await this.d.confirmOrder(table, lines, actorName, attemptId, { channel: "marketplace", marketplaceOrderId: order.aggregateId, checkId });
        } catch (e) {
          this.d.warn(T.checkWriteFailedLog(order.displayNo), e);
          written = { ok: false, message: failureText(e, T.acceptFailed) };
        }
        // The other register's check stands for this one: the same ids, the same lines.
        if (!written.ok && !(await this.hasConcurrentMarketplaceCheck(order.aggregateId, checkId))) return { ok: false, message: written.message };
      }
      await this.event(order, P.accepted(order.aggregateId), "marketplace_order_accepted", actorName, {
        platform: order.platform,
        platformOrderId: order.platformOrderId,
        checkId,
        prepMinutes: minutes,
      });
      return { ok: true, message: T.accepted(order.displayNo, minutes) };
    } catch (e) {
      this.d.warn(T.acceptFailedLog(order.displayNo), e);
      return { ok: false, message: failureText(e, T.acceptFailed) };
    }
  }

  async reject(order: MarketplaceOrder, actorName: string, reason: string, note?: string): Promise<Result> {
    const T = MARKETPLACE_TEXTS;
    if (order.status !== "received") return { ok: false, message: T.notRejectable(order.displayNo, order.status) };
    try {
      const payload: Record<string, unknown> = { platform: order.platform, platformOrderId: order.platformOrderId, reason };
      if (note) payload.note = note;
      await this.event(order, P.rejected(order.aggregateId), "marketplace_order_rejected", actorName, payload);
      return { ok: true, message: T.rejected(order.displayNo) };
    } catch (e) {
      this.d.warn(`Pazaryeri siparişi reddedilemedi (${order.displayNo})`, e);
      return { ok: false, message: T.rejectFailed(e instanceof Error ? e.message : String(e)) };
    }
  }

  async advance(order: MarketplaceOrder, actorName: string, status: string): Promise<Result> {
    const T = MARKETPLACE_TEXTS;
    if (NOT_ADVANCEABLE.has(order.status)) return { ok: false, message: T.notAdvanceable(order.displayNo, order.status) };
    try {
      await this.event(order, P.status(order.aggregateId, status), "marketplace_order_status_changed", actorName, {
        platform: order.platform,
        platformOrderId: order.platformOrderId,
        status,
      });
      return { ok: true, message: T.advanced(order.displayNo, ADVANCE_TEXTS[status] ?? status) };
    } catch (e) {
      return { ok: false, message: T.advanceFailed(e instanceof Error ? e.message : String(e)) };
    }
  }

  acknowledgePresence(): Promise<void> {
    return Promise.resolve();
  }

  synchronize(_order: MarketplaceOrder): Promise<Result> {
    return Promise.resolve({ ok: true, message: "" });
  }
}
