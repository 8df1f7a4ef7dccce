// A card charged on the payment terminal with a journal entry written first, under the shared business-day lock:
// a day close either sees the entry or prevents the charge, and a crash, a time-out or a cancel race leaves the
// entry for reconciliation instead of losing a card that was taken.
import { swallow } from "../../shared/swallowed";
import type {
  CancelResult,
  ChargeInput,
  ChargeOptions,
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
  charge(config: TerminalConfig, device: TerminalDevice, input: ChargeInput, options: ChargeOptions): Promise<DriverChargeResult>;
  cancelAndReconcile(config: TerminalConfig, orderId: string): Promise<CancelResult>;
}
export interface ChargeJournal {
  /** Gives the entry as written, which `attachDetail` takes back as `known` to spare a read. */
  record(kind: "terminal-charge", key: string, payload: Record<string, unknown>, createdAt: string): Promise<unknown>;
  attachDetail(kind: "terminal-charge", key: string, detail: Record<string, unknown>, known?: unknown): Promise<unknown>;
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
    const entry = this.openEntry(request);
    if (!(await entry.open)) {
      await entry.written;
      return { status: "error", reason: R.dayClosed };
    }
    let orderId: string | null = null;
    let attached: Promise<unknown> = Promise.resolve();
    const created = (id: string) => {
      orderId = id;
      if (journal !== null) {
        attached = entry.written.then((doc) => journal.attachDetail(KIND, key, { orderId: id }, doc)).catch((e) => this.d.log.warn(T.orderIdNotJournaled, e));
      }
      onOrderCreated?.(id);
    };
    let result: TerminalChargeResult | null;
    try {
      result = await this.settleTimeout(await this.chargeOnTerminal(request, created, async () => void (await entry.written), signal));
      await entry.written;
    } catch (e) {
      await attached;
      if (journal !== null && orderId === null) await journal.fail(KIND, key, e instanceof Error ? e.message : String(e)).catch(swallow("terminal.journal_fail", undefined, key));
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

  /**
   * Under the shared day lock: whether the check's day is still open and, once it is, the entry's write, which keeps
   * the lock until it is durable. The charge may log in meanwhile; the driver asks for the order only once the
   * entry is written (`beforeOrder`), so a crash never leaves a terminal order without its entry.
   */
  private openEntry(request: TerminalChargeRequest): { open: Promise<boolean>; written: Promise<unknown> } {
    let answer: (open: boolean) => void = () => undefined;
    const open = new Promise<boolean>((resolve) => (answer = resolve));
    const { settlement } = request;
    const written = this.d.lock.runShared(async () => {
      if (!(await this.d.dayIsOpen(settlement.businessDayId))) return void answer(false);
      answer(true);
      const payload = { checkId: request.checkId, businessDayId: settlement.businessDayId, amountKurus: request.amountKurus, tableLabel: request.tableLabel, settlement };
      return this.d.journal?.record(KIND, request.idempotencyKey, payload, this.d.nowIso());
    });
    // A failed check or write: `written` carries the failure to whoever waits for it.
    written.catch(() => answer(false));
    return { open, written };
  }

  /** The payment of an approved charge is on its check: its journal entry is done. */
  async recorded(idempotencyKey: string): Promise<void> {
    await this.d.journal?.resolve(KIND, idempotencyKey, this.d.nowIso());
  }

  private async chargeOnTerminal(
    request: TerminalChargeRequest,
    created: (id: string) => void,
    beforeOrder: () => Promise<void>,
    signal?: AbortSignal,
  ): Promise<DriverChargeResult> {
    const settings = await this.d.settings.getSettings();
    if (!settings.enabled) return { status: "error", reason: R.disabled };
    const config = await this.d.settings.connection(settings);
    if (config === null) return { status: "error", reason: R.credentialsMissing };
    const device = chooseDevice(settings, request.csn);
    if (device === null) return { status: "error", reason: R.deviceMissing };
    const matchId = device.matchId !== undefined && device.matchId !== "" ? device.matchId : settings.matchId;
    if (matchId === "") return { status: "error", reason: R.matchMissing };
    const { csn: _csn, checkId: _check, settlement: _settlement, ...input } = request;
    return this.d.driver.charge(config, { csn: device.csn, matchId }, input, { onOrderCreated: created, beforeOrder, ...(signal ? { signal } : {}) });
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
