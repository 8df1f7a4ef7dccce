// A card charged on the payment terminal with a journal entry written first, under the shared business-day lock:
// a day close either sees the entry or prevents the charge, and a crash, a time-out or a cancel race leaves the
// entry for reconciliation instead of losing a card that was taken.
import type {
  CancelResult,
  ChargeInput,
  DriverChargeResult,
  PaymentProof,
  TerminalConfig,
  TerminalDevice,
} from "../../infrastructure/payment-terminal";
import { chooseDevice, type TerminalSettings } from "./settings";
import { CHARGE_REASONS as R, TERMINAL_TEXTS as T } from "./texts";

export interface Settlement {
  checkId: string;
  attemptId: string;
  businessDayId: string;
  actorId: string;
  amountKurus: number;
  discountKurus: number;
}
export interface TerminalChargeRequest extends Omit<ChargeInput, "idempotencyKey"> {
  idempotencyKey: string;
  checkId: string;
  tableLabel: string;
  csn?: string;
  settlement: Settlement;
}
export type TerminalChargeResult = DriverChargeResult | { status: "approved"; orderId: string; proof: PaymentProof };

export interface ChargeDriver {
  charge(config: TerminalConfig, device: TerminalDevice, input: ChargeInput, options: { onOrderCreated?: (id: string) => void; signal?: AbortSignal }): Promise<DriverChargeResult>;
  cancelAndReconcile(config: TerminalConfig, orderId: string): Promise<CancelResult>;
}
export interface ChargeJournal {
  record(kind: "terminal-charge", key: string, payload: Record<string, unknown>, createdAt: string): Promise<unknown>;
  attachDetail(kind: "terminal-charge", key: string, detail: Record<string, unknown>): Promise<unknown>;
  resolve(kind: "terminal-charge", key: string, at: string): Promise<unknown>;
  fail(kind: "terminal-charge", key: string, error: string): Promise<unknown>;
}
export interface TerminalChargeDeps {
  settings: TerminalSettings;
  driver: ChargeDriver;
  /** None where there is no pending-operation store: the charge then runs alone. */
  journal: ChargeJournal | null;
  lock: { runShared<T>(fn: () => Promise<T>): Promise<T> };
  /** Whether the business day is still the open one. */
  dayIsOpen(businessDayId: string): Promise<boolean>;
  nowIso(): string;
  log: { warn(text: string, failure?: unknown): void };
}

const KIND = "terminal-charge" as const;

export class TerminalCharge {
  private beforeCharge: (() => Promise<void>) | null = null;

  constructor(private readonly d: TerminalChargeDeps) {}

  async isEnabled(): Promise<boolean> {
    return (await this.d.settings.getSettings()).enabled;
  }

  generateIdempotencyKey(checkId: string, attemptId: string): string {
    return `${checkId}:${attemptId}`;
  }

  setBeforeCharge(hook: (() => Promise<void>) | null): void {
    this.beforeCharge = hook;
  }

  async cancel(orderId: string): Promise<CancelResult> {
    const config = await this.d.settings.connection();
    if (config === null) return { status: "race_unknown", reason: R.credentialsMissing };
    return this.d.driver.cancelAndReconcile(config, orderId);
  }

  async charge(request: TerminalChargeRequest, onOrderCreated?: (orderId: string) => void, signal?: AbortSignal): Promise<TerminalChargeResult> {
    await this.beforeCharge?.();
    const key = request.idempotencyKey;
    const journal = this.d.journal;
    const refused = await this.d.lock.runShared(async () => {
      if (!(await this.d.dayIsOpen(request.settlement.businessDayId))) return true;
      const payload = { checkId: request.checkId, businessDayId: request.settlement.businessDayId, amountKurus: request.amountKurus, tableLabel: request.tableLabel, settlement: request.settlement };
      await journal?.record(KIND, key, payload, this.d.nowIso());
      return false;
    });
    if (refused) return { status: "error", reason: R.dayClosed };
    let orderId: string | null = null;
    let attached: Promise<unknown> = Promise.resolve();
    const created = (id: string) => {
      orderId = id;
      if (journal !== null) attached = journal.attachDetail(KIND, key, { orderId: id }).catch((e) => this.d.log.warn(T.orderIdNotJournaled, e));
      onOrderCreated?.(id);
    };
    let result: TerminalChargeResult | null;
    try {
      result = await this.settleTimeout(await this.chargeOnTerminal(request, created, signal));
    } catch (e) {
      await attached;
      if (journal !== null && orderId === null) await journal.fail(KIND, key, e instanceof Error ? e.message : String(e)).catch(() => undefined);
      throw e;
    }
    await attached;
    if (journal === null || result === null) return result ?? { status: "timeout", reason: "pending_status", ...(orderId !== null ? { orderId } : {}) };
    // An approved card is taken but not yet on its check: the entry (with its order id) stays open until the
    // payment is written (`recorded`), so that a crash or a failed write in between leaves it to reconciliation.
    const leftOpen = result.status === "approved" || (result.status === "error" && result.reason === "aborted" && result.orderId !== undefined);
    if (!leftOpen) await journal.resolve(KIND, key, this.d.nowIso());
    return result;
  }

  /** The payment of an approved charge is on its check: its journal entry is done. */
  async recorded(idempotencyKey: string): Promise<void> {
    await this.d.journal?.resolve(KIND, idempotencyKey, this.d.nowIso());
  }

  private async chargeOnTerminal(request: TerminalChargeRequest, created: (id: string) => void, signal?: AbortSignal): Promise<DriverChargeResult> {
    const settings = await this.d.settings.getSettings();
    if (!settings.enabled) return { status: "error", reason: R.disabled };
    const config = await this.d.settings.connection(settings);
    if (config === null) return { status: "error", reason: R.credentialsMissing };
    const device = chooseDevice(settings, request.csn);
    if (device === null) return { status: "error", reason: R.deviceMissing };
    const matchId = device.matchId !== undefined && device.matchId !== "" ? device.matchId : settings.matchId;
    if (matchId === "") return { status: "error", reason: R.matchMissing };
    const { csn: _csn, checkId: _check, settlement: _settlement, ...input } = request;
    return this.d.driver.charge(config, { csn: device.csn, matchId }, input, { onOrderCreated: created, ...(signal ? { signal } : {}) });
  }

  /** A time-out's order is cancelled; one the terminal closed meanwhile is an approval. Null: not known. */
  private async settleTimeout(result: DriverChargeResult): Promise<TerminalChargeResult | null> {
    if (result.status !== "timeout" || result.orderId === undefined) return result;
    let cancel: CancelResult;
    try {
      cancel = await this.cancel(result.orderId);
    } catch (e) {
      this.d.log.warn(T.timeoutUnsettled, e);
      return null;
    }
    if (cancel.status === "cancelled") return result;
    if (cancel.status === "race_closed_on_terminal") return { status: "approved", orderId: result.orderId, proof: cancel.proof };
    this.d.log.warn(T.timeoutUnsettled);
    return null;
  }
}
