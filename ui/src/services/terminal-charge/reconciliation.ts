// Journal entries of card charges left open by a crash, a time-out or a cancel race, settled against the terminal
// service: approved ones are written on their checks under their own attempt id (never twice), the others fail
// with the reason that ended them, and what cannot be known yet stays pending.
import { formatKurus } from "../../domain/money/amounts";
import type { InspectResult, TerminalConfig } from "../../infrastructure/payment-terminal";
import type { Settlement } from "./charge";
import { TERMINAL_TEXTS as T } from "./texts";

export const ORPHAN_AGE_MS = 5 * 60_000;

export interface JournalEntry {
  idempotencyKey: string;
  createdAt: string;
  payload: Record<string, unknown>;
}
export interface ReconcileJournal {
  listPending(kind: "terminal-charge"): Promise<JournalEntry[]>;
  resolve(kind: "terminal-charge", key: string, at: string): Promise<unknown>;
  fail(kind: "terminal-charge", key: string, error: string): Promise<unknown>;
}
/** What cancelling a given-up charge's order found on the terminal (the driver's cancel results). */
export interface GivenUpAnswer {
  status: string;
  proof?: { amountKurus?: number };
}
export type RecorderResult = { ok: true; overpaid?: string } | { ok: false; reason: string; detail?: string };
export type ApprovedChargeRecorder = (settlement: Settlement) => Promise<RecorderResult>;
export interface ReportedCharge {
  tableLabel: string | null;
  amountKurus: number | null;
  reason: string;
}
export interface ReconcileSummary {
  resolved: number;
  stillPending: number;
  unrecorded: ReportedCharge[];
  overpaid: ReportedCharge[];
}
export interface TerminalReconciliationDeps {
  journal: ReconcileJournal;
  connection(): Promise<TerminalConfig | null>;
  driver: { inspectOrder(config: TerminalConfig, orderId: string): Promise<InspectResult> };
  nowMs(): number;
  nowIso(): string;
  log: { warn(text: string, failure?: unknown): void };
}

const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);
const amount = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

const emptySummary = (): ReconcileSummary => ({ resolved: 0, stillPending: 0, unrecorded: [], overpaid: [] });

type Outcome =
  | { kind: "skip" }
  | { kind: "pending" }
  | { kind: "resolved"; overpaid?: ReportedCharge }
  | { kind: "failed"; reason: string; unrecorded?: ReportedCharge };

export class TerminalReconciliation {
  private recorder: ApprovedChargeRecorder | null = null;

  constructor(private readonly d: TerminalReconciliationDeps) {}

  setApprovedChargeRecorder(recorder: ApprovedChargeRecorder | null): void {
    this.recorder = recorder;
  }

  /** The open charges of a day as the close shows them. */
  async listPendingChargesForDay(businessDayId: string): Promise<string[]> {
    const entries = await this.d.journal.listPending("terminal-charge");
    return entries.flatMap((e) => {
      const day = text(e.payload.businessDayId);
      if (day !== null ? day !== businessDayId : text(e.payload.orderId) === null) return [];
      const checkId = text(e.payload.checkId);
      const label = text(e.payload.tableLabel) ?? (checkId !== null ? `#${checkId}` : e.idempotencyKey);
      const kurus = amount(e.payload.amountKurus);
      return [kurus === null ? label : `${label} (${formatKurus(kurus)})`];
    });
  }

  async reconcilePendingCharges(): Promise<ReconcileSummary> {
    const summary = emptySummary();
    const entries = await this.d.journal.listPending("terminal-charge");
    let config: TerminalConfig | null | undefined;
    for (const entry of entries) {
      await this.apply(entry, await this.settle(entry, async () => (config === undefined ? (config = await this.d.connection()) : config)), summary);
    }
    return summary;
  }

  /**
   * A charge the till gave up on (the dialog's time-out, the cashier's cancel), settled at once by what cancelling
   * its order found: an order gone from the terminal resolves the entry, a card the terminal took after all is
   * written on its check as at start, and anything not known stays pending for the next reconciliation.
   */
  async settleGivenUp(idempotencyKey: string, answer: GivenUpAnswer): Promise<ReconcileSummary> {
    const summary = emptySummary();
    const entry = (await this.d.journal.listPending("terminal-charge")).find((e) => e.idempotencyKey === idempotencyKey);
    if (entry === undefined) return summary;
    if (answer.status === "cancelled") {
      await this.d.journal.resolve("terminal-charge", idempotencyKey, this.d.nowIso());
      return summary;
    }
    const outcome: Outcome = answer.status === "race_closed_on_terminal" ? await this.recordApproved(entry, answer.proof?.amountKurus ?? null) : { kind: "pending" };
    await this.apply(entry, outcome, summary);
    return summary;
  }

  private async apply(entry: JournalEntry, outcome: Outcome, summary: ReconcileSummary): Promise<void> {
    if (outcome.kind === "pending") summary.stillPending++;
    else if (outcome.kind === "resolved") {
      await this.d.journal.resolve("terminal-charge", entry.idempotencyKey, this.d.nowIso());
      summary.resolved++;
      if (outcome.overpaid) summary.overpaid.push(outcome.overpaid);
    } else if (outcome.kind === "failed") {
      await this.d.journal.fail("terminal-charge", entry.idempotencyKey, outcome.reason);
      if (outcome.unrecorded) summary.unrecorded.push(outcome.unrecorded);
    }
  }

  private async settle(entry: JournalEntry, connection: () => Promise<TerminalConfig | null>): Promise<Outcome> {
    const orderId = text(entry.payload.orderId);
    if (orderId === null) {
      const age = this.d.nowMs() - Date.parse(entry.createdAt);
      // A charge that started moments ago may still be about to create its order.
      return age < ORPHAN_AGE_MS ? { kind: "skip" } : { kind: "failed", reason: "process_crashed_before_order_created" };
    }
    const config = await connection();
    if (config === null) return { kind: "pending" };
    const inspected = await this.d.driver.inspectOrder(config, orderId);
    if (inspected.state === "not_found") return { kind: "failed", reason: "order_not_found_on_terminal" };
    if (inspected.state !== "final") return { kind: "pending" };
    const result = inspected.result;
    if (result.status !== "approved") return { kind: "failed", reason: `terminal_${result.status}:${"reason" in result ? result.reason : ""}` };
    return this.recordApproved(entry, result.proof.amountKurus);
  }

  /** A card the terminal took: its payment written on the check through the recorder, under the entry's attempt. */
  private async recordApproved(entry: JournalEntry, terminalKurus: number | null): Promise<Outcome> {
    if (this.recorder === null) return { kind: "pending" };
    const row = (reason: string): ReportedCharge => ({
      tableLabel: text(entry.payload.tableLabel),
      amountKurus: amount(entry.payload.amountKurus) ?? terminalKurus,
      reason,
    });
    const settlement = entry.payload.settlement as Settlement | undefined;
    if (settlement === undefined || settlement === null || typeof settlement !== "object") {
      return { kind: "failed", reason: "approved_without_settlement_context", unrecorded: row("no_context") };
    }
    let written: RecorderResult;
    try {
      written = await this.recorder(settlement);
    } catch (e) {
      this.d.log.warn(T.recorderFailed, e);
      return { kind: "pending" };
    }
    if (written.ok) return written.overpaid !== undefined ? { kind: "resolved", overpaid: row(written.overpaid) } : { kind: "resolved" };
    if (written.reason === "business_day_closed") return { kind: "failed", reason: "approved_business_day_closed", unrecorded: row("business_day_closed") };
    this.d.log.warn(T.recorderFailed, written.detail ?? written.reason);
    return { kind: "pending" };
  }
}
