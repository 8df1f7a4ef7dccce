// The payment-terminal driver: an order for one device, polled until the service settles it; a cancel that reads
// the order back when its delete fails, so that a card taken at the last moment is never lost. Nothing here
// throws: every outcome is a result with a status, a reason or a stage.
import { isNotFound } from "../errors";
import type { Timers } from "../../shared/timers";
import type { InposMatch, InposOrder, InposOrderBody, InposTransport } from "./operations";

export interface TerminalConfig {
  url: string;
  email: string;
  password: string;
  vkn: string;
}
export interface TerminalDevice {
  csn: string;
  matchId: string;
}
export interface ChargeItemInput {
  name: string;
  quantity: number;
  priceKurus: number;
  vat?: number | null;
}
export interface ChargeInput {
  amountKurus: number;
  subtotalKurus?: number;
  discountKurus?: number;
  tableLabel?: string;
  no?: number;
  items: ChargeItemInput[];
  note?: string;
  idempotencyKey: string;
}
export interface PaymentProof {
  terminalRef: string;
  amountKurus: number;
  receiptNo?: string;
  zNo?: string;
  eruNo?: string;
  documentNo?: string;
  paymentType?: string;
  acquirerName?: string;
}
export type DriverChargeResult =
  | { status: "approved"; orderId: string; proof: PaymentProof }
  | { status: "declined"; reason: "declined"; orderId?: string }
  | { status: "timeout"; reason: "pending_status"; orderId?: string }
  | { status: "error"; reason: string; orderId?: string };
export type CancelResult =
  | { status: "cancelled" }
  | { status: "race_closed_on_terminal"; proof: PaymentProof }
  | { status: "race_pending" }
  | { status: "race_unknown"; reason: string };
export type InspectResult = { state: "unreachable" } | { state: "not_found" } | { state: "pending" } | { state: "final"; result: DriverChargeResult };
export type ClearResult =
  | { ok: false; stage: "login"; detail: string }
  | { ok: false; stage: "request"; error: string; found: number }
  | { ok: true; found: number; cleared: number; failed: number };
export type DeviceList = { ok: false; stage: "login"; detail: string } | { ok: false; stage: "request"; error: string } | { ok: true; devices: TerminalDevice[] };

export const POLL_INTERVAL_MS = 2_000;
export const POLL_ROUNDS = 30;
export const CLEAR_PAGE_SIZE = 50;

type StatusGroup = "pending" | "settled" | "declined" | "other";
const STATUS_GROUPS: Readonly<Record<string, StatusGroup>> = {
  PENDING: "pending",
  OPEN: "pending",
  LOCKED: "pending",
  CLOSED: "settled",
  APPROVED: "settled",
  PROCESSED: "settled",
  DECLINED: "declined",
};
export const statusGroup = (status: string): StatusGroup => (Object.hasOwn(STATUS_GROUPS, status) ? STATUS_GROUPS[status]! : "other");

/** What a settled, declined, pending or other order means as a charge's result. */
const ORDER_RESULTS: { [G in StatusGroup]: (order: InposOrder) => DriverChargeResult } = {
  settled: (o) => ({ status: "approved", orderId: o.id, proof: proofOf(o) }),
  declined: (o) => ({ status: "declined", reason: "declined", orderId: o.id }),
  pending: (o) => ({ status: "timeout", reason: "pending_status", orderId: o.id }),
  other: (o) => ({ status: "error", reason: `unexpected_status:${o.status}`, orderId: o.id }),
};
export const resultOfOrder = (order: InposOrder): DriverChargeResult => ORDER_RESULTS[statusGroup(order.status)](order);

const cut = (text: string, n: number): string => Array.from(text).slice(0, n).join("");
const lira = (kurus: number): number => kurus / 100;
const VAT_RATES = [0, 1, 10, 20] as const;

/** A VAT rate the service accepts: a share below 1 read as a percentage, then the nearest rate, a tie to the smaller. */
export function normaliseVat(vat: unknown): number {
  if (typeof vat !== "number" || !Number.isFinite(vat) || vat < 0) return 0;
  const percent = Math.round(vat > 0 && vat < 1 ? vat * 100 : vat);
  let best: number = VAT_RATES[0];
  for (const rate of VAT_RATES) if (Math.abs(rate - percent) < Math.abs(best - percent)) best = rate;
  return best;
}

export function orderBody(device: TerminalDevice, input: ChargeInput): InposOrderBody {
  const subtotal = input.subtotalKurus ?? input.amountKurus;
  const discount = input.discountKurus ?? 0;
  const label = input.tableLabel !== undefined && input.tableLabel !== "" ? `Masa: ${input.tableLabel}` : "Paket Servis";
  return {
    matchId: device.matchId,
    csn: [device.csn],
    name: cut(label, 30),
    no: Math.trunc(input.no ?? 0) || 0,
    totalAmount: lira(input.amountKurus),
    subtotalAmount: lira(subtotal),
    discountRate: subtotal === 0 ? 0 : Math.round((discount / subtotal) * 10_000) / 10_000,
    discountAmount: lira(discount),
    items: input.items.map((i) => ({ name: i.name, quantity: i.quantity, unitPrice: lira(i.priceKurus), vat: normaliseVat(i.vat) })),
    note: cut(input.note ?? "", 100),
  };
}

const trimmed = (v: unknown): string | undefined => (typeof v === "string" && v.trim() !== "" ? v.trim() : undefined);

export function proofOf(order: InposOrder): PaymentProof {
  const receiptNo = trimmed(order.receipt?.no);
  const documentNo = trimmed(order.deviceDocument?.no) ?? trimmed(order.document?.no);
  const payments = order.payments ?? [];
  const paid = payments.reduce((sum, p) => sum + (typeof p.amount === "number" && Number.isFinite(p.amount) ? p.amount : 0), 0);
  const total = typeof order.totalAmount === "number" && Number.isFinite(order.totalAmount) ? order.totalAmount : paid > 0 ? paid : 0;
  const card = payments.find((p) => p.type === "CreditCardPayment" || p.type === "MealCardPayment") ?? payments[0];
  const acquirer = card?.details?.acquirer;
  const acquirerName = trimmed(typeof acquirer === "object" && acquirer !== null ? (acquirer as { name?: unknown }).name : acquirer);
  const proof: PaymentProof = { terminalRef: receiptNo ?? documentNo ?? trimmed(order.id) ?? order.id, amountKurus: Math.round(total * 100) };
  const optional = { receiptNo, zNo: trimmed(order.receipt?.zNo), eruNo: trimmed(order.receipt?.eruNo), documentNo, paymentType: trimmed(card?.type), acquirerName };
  for (const [k, v] of Object.entries(optional)) if (v !== undefined) (proof as unknown as Record<string, string>)[k] = v;
  return proof;
}

const messageOf = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export const DRIVER_CAPABILITIES = { kind: "inpos", deviceSync: true, orderCancel: true, orderInspect: true } as const;

export interface ChargeOptions {
  onOrderCreated?: (orderId: string) => void;
  signal?: AbortSignal;
  /** Awaited after the login and before the order is asked for: what the caller must have written by then. Its
   * failure ends the charge, thrown, with no order made. */
  beforeOrder?: () => Promise<void>;
}

export class PaymentTerminalDriver {
  constructor(
    private readonly transport: InposTransport,
    private readonly timers: Pick<Timers, "after">,
  ) {}

  capabilities() {
    return DRIVER_CAPABILITIES;
  }

  private async login(config: TerminalConfig): Promise<{ token: string } | { failure: string }> {
    try {
      return { token: await this.transport.login(config.url, config.email, config.password) };
    } catch (e) {
      return { failure: messageOf(e) };
    }
  }

  async listDevices(config: TerminalConfig): Promise<DeviceList> {
    const session = await this.login(config);
    if ("failure" in session) return { ok: false, stage: "login", detail: session.failure };
    let matches: InposMatch[];
    try {
      matches = await this.transport.listMatches(config.url, session.token, config.vkn ?? "");
    } catch (e) {
      return { ok: false, stage: "request", error: messageOf(e) };
    }
    return { ok: true, devices: matches.flatMap((m) => m.csn.map((csn) => ({ csn, matchId: m.id }))) };
  }

  async charge(config: TerminalConfig, device: TerminalDevice, input: ChargeInput, options: ChargeOptions = {}): Promise<DriverChargeResult> {
    const session = await this.login(config);
    if ("failure" in session) return { status: "error", reason: session.failure };
    await options.beforeOrder?.();
    let order: InposOrder;
    try {
      order = await this.transport.addOrder(config.url, session.token, orderBody(device, input), input.idempotencyKey);
    } catch (e) {
      return { status: "error", reason: messageOf(e) };
    }
    const orderId = order.id;
    try {
      options.onOrderCreated?.(orderId);
    } catch {
      // the caller's notice must not end the charge
    }
    const signal = options.signal;
    for (let round = 0; round < POLL_ROUNDS && statusGroup(order.status) === "pending" && !signal?.aborted; round++) {
      await this.wait(POLL_INTERVAL_MS, signal);
      if (signal?.aborted) break;
      try {
        order = await this.transport.getOrderById(config.url, session.token, orderId);
      } catch (e) {
        if (isNotFound(e)) return { status: "error", reason: "order_not_found", orderId };
        // another read failure: the next round asks again
      }
    }
    if (signal?.aborted) return { status: "error", reason: "aborted", orderId };
    return resultOfOrder(order);
  }

  private wait(ms: number, signal?: AbortSignal): Promise<void> {
    return new Promise((resolve) => {
      const done = () => {
        cancel();
        signal?.removeEventListener("abort", done);
        resolve();
      };
      const cancel = this.timers.after(done, ms);
      signal?.addEventListener("abort", done, { once: true });
    });
  }

  async cancelAndReconcile(config: TerminalConfig, orderId: string): Promise<CancelResult> {
    const session = await this.login(config);
    if ("failure" in session) return { status: "race_unknown", reason: session.failure };
    try {
      await this.transport.deleteOrder(config.url, session.token, orderId);
      return { status: "cancelled" };
    } catch {
      // the delete may have lost its answer, or the order was settled meanwhile: the order itself says which
    }
    try {
      const order = await this.transport.getOrderById(config.url, session.token, orderId);
      return statusGroup(order.status) === "settled" ? { status: "race_closed_on_terminal", proof: proofOf(order) } : { status: "race_pending" };
    } catch (e) {
      return { status: "race_unknown", reason: messageOf(e) };
    }
  }

  async inspectOrder(config: TerminalConfig, orderId: string): Promise<InspectResult> {
    const session = await this.login(config);
    if ("failure" in session) return { state: "unreachable" };
    let order: InposOrder;
    try {
      order = await this.transport.getOrderById(config.url, session.token, orderId);
    } catch (e) {
      return isNotFound(e) ? { state: "not_found" } : { state: "unreachable" };
    }
    return statusGroup(order.status) === "pending" ? { state: "pending" } : { state: "final", result: resultOfOrder(order) };
  }

  async clearPendingOrders(config: TerminalConfig, matchIds: readonly string[]): Promise<ClearResult> {
    const session = await this.login(config);
    if ("failure" in session) return { ok: false, stage: "login", detail: session.failure };
    const found: string[] = [];
    for (const matchId of matchIds) {
      for (let page = 1; ; page++) {
        let reply;
        try {
          reply = await this.transport.getOrders(config.url, session.token, { matchId, pageNumber: page, pageSize: CLEAR_PAGE_SIZE });
        } catch (e) {
          return { ok: false, stage: "request", error: messageOf(e), found: found.length };
        }
        for (const o of reply.items) if (statusGroup(o.status) === "pending") found.push(o.id);
        if (reply.items.length === 0 || page >= reply.totalPages) break;
      }
    }
    let cleared = 0;
    for (const id of found) {
      try {
        await this.transport.deleteOrder(config.url, session.token, id);
        cleared++;
      } catch {
        // counted below
      }
    }
    return { ok: true, found: found.length, cleared, failed: found.length - cleared };
  }
}
