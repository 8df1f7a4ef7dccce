// Sending cart lines: a new check's opening and all its lines go in one batch, so that the kitchen never sees a
// part of an order; check numbers come from one promise chain per business day.
import { formatCheckNumber, nextCheckSequence } from "../../domain/check/check-number";
import type { CheckProjection } from "../../domain/check/projection-types";
import { formatKurus } from "../../domain/money/amounts";
import { checkEvent, checkLabel, failureText, type CheckServiceDeps, type EventEnvelope } from "./ports";
import { checkIdOf, checkOperationIds, lineIdOf } from "./ids";

export const ORDER_TEXTS = {
  emptyCart: "Sepet boş — sipariş gönderilmedi.",
  noDay: "Açık iş günü yok — sipariş kabul edilemez. Önce Primary'de İş Günü Aç.",
  addFailed: (checkNo: string | null) => `${checkLabel(checkNo)}: ek sipariş yazılamadı`,
  openFailed: (table: string) => `${table}: sipariş girişi başarısız`,
  added: (label: string, word: string, total: number) =>
    `${label} ${word} ek sipariş eklendi (yeni toplam ${formatKurus(total)}). Mutfağa gönderiliyor.`,
  opened: (label: string, word: string, total: number) =>
    `${label} ${word} sipariş girildi (${formatKurus(total)}). Mutfağa gönderiliyor.`,
} as const;

export interface CartItem {
  id: string;
  cat_id?: string;
  name: string;
  priceKurus: number;
  basePriceKurus?: number;
  note?: string;
  extras?: { name: string; price: number }[];
  status?: unknown;
  owner?: string;
  timestamp?: unknown;
  tax_value: number;
  barcode?: string;
}

export interface OrderTable {
  _id: string;
  name: string;
}

export interface Customer {
  name: string;
  id?: string;
}

export interface Origin {
  channel: string;
  marketplaceOrderId?: string;
  checkId?: string;
}

export interface OpenInfo {
  tableId: string;
  checkNo: string;
  customer?: Customer | null;
  origin?: Origin | null;
  /** The order's own note, kept on the check's opening. */
  note?: string;
}

export interface ConfirmOptions {
  /** The note of the whole order; a new check keeps it on its opening, trimmed (lines carry their own notes). */
  note?: string;
}

export type OrderResult = { ok: true; checkId: string; message: string } | { ok: false; message: string };
export type LineCallback = (index: number, alreadyRecorded: boolean) => void;

interface HeldSequence {
  dayId: string;
  next: Promise<number>;
}

export class OrderEntry {
  private held: HeldSequence | null = null;

  constructor(private readonly d: CheckServiceDeps) {}

  /** One more than the highest number of this terminal and day; concurrent calls get consecutive numbers. */
  generateCheckNo(businessDayId: string): Promise<string> {
    const terminal = this.d.terminalId();
    if (this.held === null || this.held.dayId !== businessDayId) {
      const first = this.d.events().listAll().then((events) => nextCheckSequence(events, terminal, businessDayId));
      this.held = { dayId: businessDayId, next: first };
    }
    const holder = this.held;
    const mine = holder.next;
    holder.next = mine.then((n) => n + 1);
    // Its failure reaches the caller of the call that awaits it, if any.
    holder.next.catch(() => undefined);
    return mine.then(
      (n) => formatCheckNumber(terminal, n),
      (e: unknown) => {
        // The next call reads again, unless the chain was started over meanwhile.
        if (this.held === holder) this.held = null;
        throw e;
      },
    );
  }

  /** Writes the opening (when given) and the lines in one batch; a refusal or failure is thrown. */
  async emitCheckEvents(
    checkId: string,
    items: readonly CartItem[],
    owner: string,
    businessDayId: string,
    attemptId: string,
    openInfo: OpenInfo | null,
    onLine?: LineCallback,
  ): Promise<void> {
    const env: EventEnvelope = {
      checkId,
      businessDayId,
      terminalId: this.d.terminalId(),
      actorId: owner,
      occurredAt: this.d.clock.nowIso(),
    };
    const events = [];
    if (openInfo !== null) events.push(checkEvent(env, checkOperationIds.open(attemptId), "ticket_opened", openingPayload(openInfo, owner)));
    items.forEach((item, i) => {
      const op = checkOperationIds.line(attemptId, i);
      events.push(checkEvent(env, op, "ticket_line_added", linePayload(item, op, items.length)));
    });
    const results = await this.d.events().appendBatch(events);
    const offset = openInfo === null ? 0 : 1;
    if (onLine) items.forEach((_, i) => onLine(i, results[i + offset]?.alreadyRecorded ?? false));
  }

  async confirmOrder(
    table: OrderTable,
    existing: CheckProjection | null,
    items: readonly CartItem[],
    owner: string,
    attemptId: string = this.d.ids.uuid(),
    customer: Customer | null = null,
    origin: Origin | null = null,
    options: ConfirmOptions = {},
  ): Promise<OrderResult> {
    if (items.length === 0) return { ok: false, message: ORDER_TEXTS.emptyCart };
    let dayId: string | null;
    try {
      dayId = await this.d.openDayId();
    } catch (e) {
      return { ok: false, message: failureText(e, ORDER_TEXTS.openFailed(table.name)) };
    }
    if (dayId === null) return { ok: false, message: ORDER_TEXTS.noDay };
    const check = existing !== null && (existing.businessDayId === null || existing.businessDayId === dayId) ? existing : null;
    const name = customer?.name ?? check?.customerName ?? null;
    const label = name ? `${table.name} (${name})` : table.name;
    const word = name ? "hesabına" : "masasına";
    const itemsTotal = items.reduce((s, i) => s + i.priceKurus, 0);

    if (check !== null) {
      try {
        await this.emitCheckEvents(check.checkId, items, owner, check.businessDayId ?? dayId, attemptId, null);
      } catch (e) {
        const failure = asError(e);
        this.d.log.warn(`[orderEntry] ek sipariş yazılamadı (${check.checkId})`, failure);
        return { ok: false, message: failureText(failure, ORDER_TEXTS.addFailed(check.checkNo)) };
      }
      return { ok: true, checkId: check.checkId, message: ORDER_TEXTS.added(label, word, check.subtotalKurus + itemsTotal) };
    }

    const checkId = origin?.checkId ?? checkIdOf(attemptId);
    let checkNo: string;
    try {
      const earlier = await this.d.events().getByOperationId(checkOperationIds.open(attemptId));
      checkNo = earlier?.eventType === "ticket_opened" ? earlier.payload.checkNo : await this.generateCheckNo(dayId);
    } catch (e) {
      this.d.log.warn(`[orderEntry] hesap numarası alınamadı (${table.name})`, e);
      return { ok: false, message: failureText(e, ORDER_TEXTS.openFailed(table.name)) };
    }
    try {
      await this.emitCheckEvents(checkId, items, owner, dayId, attemptId, {
        tableId: table._id,
        checkNo,
        customer,
        origin,
        note: options.note?.trim() ?? "",
      });
    } catch (e) {
      const failure = asError(e);
      this.d.log.warn(`[orderEntry] sipariş yazılamadı (${table.name})`, failure);
      return { ok: false, message: failureText(failure, ORDER_TEXTS.openFailed(table.name)) };
    }
    return { ok: true, checkId, message: ORDER_TEXTS.opened(label, word, itemsTotal) };
  }
}

const asError = (e: unknown): Error => (e instanceof Error ? e : new Error(String(e)));

function openingPayload(info: OpenInfo, owner: string): Record<string, unknown> {
  const payload: Record<string, unknown> = { tableId: info.tableId, ownerId: owner, checkNo: info.checkNo };
  if (info.note) payload.note = info.note;
  if (info.customer) {
    payload.customerName = info.customer.name;
    if (info.customer.id) payload.customerId = info.customer.id;
  }
  if (info.origin) {
    payload.channel = info.origin.channel;
    if (info.origin.marketplaceOrderId) payload.marketplaceOrderId = info.origin.marketplaceOrderId;
  }
  return payload;
}

function linePayload(item: CartItem, operationId: string, count: number): Record<string, unknown> {
  const payload: Record<string, unknown> = {
    lineId: lineIdOf(operationId),
    productId: item.id,
    productNameSnapshot: item.name,
    unitPrice: item.priceKurus,
    quantity: 1,
    taxRate: item.tax_value,
    orderLineCount: count,
  };
  if (item.note) payload.note = item.note;
  if (item.extras && item.extras.length > 0) payload.extras = item.extras;
  return payload;
}
