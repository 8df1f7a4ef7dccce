// The order-entry screen's controller: the table and check being worked on, the attempt id of this screen's send,
// the gated line actions, and the road from a send to the payment screen.
import type { CheckProjection, ProjectedLine } from "../../domain/check/projection-types";
import type { CartItem } from "../../domain/orders/cart";
import type { LineActionRequest } from "../../services/checks";
import type { Actor, Requirement } from "../../services/staff";
import { access, perm } from "../../services/staff";
import { Observable, type Readable } from "../../shared/observable";
import { KITCHEN_SLIP_TEXTS } from "../../services/kitchen-dispatch";
import { ORDER_ENTRY_TEXTS } from "./texts";

export interface EntryTable {
  _id: string;
  name: string;
  floor_id?: string;
}
export interface EntryCustomer {
  name: string;
  id?: string;
}
type OrderResult = { ok: true; checkId: string; message: string } | { ok: false; message: string };

/** Each gated operation: the rights it needs and the note when the gate does not run it. */
const OPERATIONS = {
  open: { rights: (): Requirement[] => [access("store")], refused: "Satış ekranı yetkilendirilmedi." },
  void: { rights: (): Requirement[] => [perm("cancelProduct")], refused: "Satır iptali yetkilendirilmedi." },
  gift: { rights: (): Requirement[] => [perm("giveFree")], refused: "Satır ikramı yetkilendirilmedi." },
} as const;

export const PAY_WAIT_MS = 10_000;

/** Failed kitchen dispatches of a check, as order entry shows them with its resend button. */
export interface FailedDispatch {
  failed: readonly { ticketId: string; checkId: string; tableName: string; attempt: number; itemCount: number; detail?: string }[];
  resending: boolean;
}
/** What order entry needs of the kitchen dispatch: its tickets' lines, the failed summary and the resend. */
export interface KitchenPort {
  ticketLineIds(checkId: string): ReadonlySet<string>;
  failedSummary(checkId: string): FailedDispatch | null;
  requestResend(failed: FailedDispatch["failed"]): Promise<{ ok: boolean; message: string }>;
  /** What a send's note says of the kitchen (printed automatically, or not and how to print). */
  sendNote(): Promise<string>;
  /** Prints the check's lines no slip carried when order slips are not printed automatically; null: none. */
  printUnprinted(tableName: string, check: CheckProjection, staff: string): Promise<string | null>;
}

export interface OrderEntryDeps {
  gate: { requireGate(requirements: readonly Requirement[], proceed: (actor: Actor | null) => unknown): Promise<{ executed: true } | { executed: false; message: string }> };
  orders: {
    confirmOrder(
      table: EntryTable,
      existing: CheckProjection | null,
      items: readonly CartItem[],
      owner: string,
      attemptId: string,
      customer: EntryCustomer | null,
      options: { note: string },
    ): Promise<OrderResult>;
  };
  lineAction: {
    voidLine(r: LineRequest & { prepared?: boolean }): Promise<void>;
    giftLine(r: LineRequest & { approvedBy: string }): Promise<void>;
  };
  projections: Readable<readonly CheckProjection[]>;
  projectionById: (checkId: string) => CheckProjection | null;
  waitForCheckProjection: (checkId: string, timeoutMs: number) => Promise<CheckProjection | null>;
  openDayId: () => string | null;
  kitchen: KitchenPort;
  /** Prints the check on the first saved printer; the note it gives back. */
  printCheck: (tableName: string, p: CheckProjection) => Promise<string>;
  /** The payment screen's opening, after a send that asked to pay. */
  openPayment: (p: CheckProjection) => Promise<void>;
  staffName: () => string | null;
  deviceId: string;
  uuid: () => string;
  nowIso: () => string;
  setView: (view: "order-entry" | "dashboard") => void;
  notify: (text: string) => void;
  /** A send's confirmation: it takes the place of an earlier one still shown or waiting, never queues behind it. */
  notifySent?: (text: string) => void;
  /** A send that wrote nothing: shown apart from the notes, so that it is never read as sent. */
  notifyFailure: (text: string) => void;
  refreshDashboard: () => void;
  /**
   * Settles once what the page just wrote is on its way to the hub (or after a short bound): the dashboard a send
   * returns to is built after it, as building it holds the page's thread for as long as the push takes.
   */
  pushed?: () => Promise<void>;
  mark: (name: string) => void;
  warn: (text: string, failure?: unknown) => void;
}

type LineRequest = LineActionRequest;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export class OrderEntryUi {
  readonly table = new Observable<EntryTable | null>(null);
  readonly check = new Observable<CheckProjection | null>(null);
  readonly customer = new Observable<EntryCustomer | null>(null);
  readonly owner = new Observable<string>(ORDER_ENTRY_TEXTS.cashier);
  readonly submitting = new Observable(false);
  readonly resendingPrint = new Observable(false);
  readonly projection = new Observable<CheckProjection | null>(null);
  readonly kitchenDispatch = new Observable<FailedDispatch | null>(null);
  /** The question asked before leaving a cart with unsent lines, whichever way the screen is left. */
  readonly leaveQuestion = new Observable<{ count: number; proceed: () => void } | null>(null);
  attemptId = "";
  private probes = new Set<() => boolean>();
  private cartCount: () => number = () => 0;

  constructor(private readonly d: OrderEntryDeps) {
    d.projections.subscribe(() => this.follow());
  }

  /** Whether the screen holds work a reload or a view change would lose. */
  get hasUnsavedWork(): boolean {
    return [...this.probes].some((p) => p());
  }

  trackUnsavedWork(probe: () => boolean): () => void {
    this.probes.add(probe);
    return () => void this.probes.delete(probe);
  }

  /** The screen's count of unsent cart lines, while it is shown. */
  trackCart(count: () => number): () => void {
    this.cartCount = count;
    return () => {
      if (this.cartCount === count) this.cartCount = () => 0;
    };
  }

  /**
   * Every way out of a cart with unsent lines ("Geri Dön", the navigation bar, "Çıkış") asks the same question
   * first; without unsent lines it goes at once.
   */
  leaveThen(proceed: () => void): void {
    const count = this.cartCount();
    if (count === 0) return proceed();
    this.leaveQuestion.set({
      count,
      proceed: () => {
        this.leaveQuestion.set(null);
        proceed();
      },
    });
  }

  cancelLeave(): void {
    this.leaveQuestion.set(null);
  }

  private follow(): void {
    const id = this.check.get()?.checkId ?? null;
    const p = id === null ? null : this.d.projectionById(id);
    this.projection.set(p ?? (id === null ? null : this.check.get()));
    this.kitchenDispatch.set(id === null ? null : this.d.kitchen.failedSummary(id));
  }

  /** The table's open check in the open business day, if any. */
  workableCheck(tableId: string): CheckProjection | null {
    const day = this.d.openDayId();
    return this.d.projections.get().find((p) => p.tableId === tableId && p.status === "open" && (p.businessDayId === null || p.businessDayId === day)) ?? null;
  }

  openTable(table: EntryTable): Promise<void> {
    return this.openWith(table, this.workableCheck(table._id), null);
  }

  openCheck(table: EntryTable, check: CheckProjection): Promise<void> {
    return this.openWith(table, check, null);
  }

  openNewCheck(table: EntryTable, customer: EntryCustomer | null): Promise<void> {
    return this.openWith(table, null, customer);
  }

  private async openWith(table: EntryTable, check: CheckProjection | null, customer: EntryCustomer | null): Promise<void> {
    // The table step runs from the tap: the rights check is part of what the waiter waits for.
    this.d.mark("table-open");
    const r = await this.d.gate.requireGate(OPERATIONS.open.rights(), (actor) => {
      this.owner.set(actor?.name ?? this.d.staffName() ?? ORDER_ENTRY_TEXTS.cashier);
      this.table.set(table);
      this.check.set(check);
      this.customer.set(customer);
      this.attemptId = this.d.uuid();
      this.follow();
      this.d.setView("order-entry");
    });
    if (!r.executed) this.d.notify(r.message || OPERATIONS.open.refused);
  }

  /**
   * Sends the cart. True when the lines were written (the screen then forgets its cart). `onWritten` runs as soon as
   * they are: the screen may still show them for a moment (the push, the payment's check), and must not show them
   * twice, as sent and as still to send, nor keep them to be sent again when a later step fails.
   */
  async confirmOrder(items: readonly CartItem[], note: string, options: { payAfter?: boolean; onWritten?: () => void } = {}): Promise<boolean> {
    const table = this.table.get();
    if (table === null || this.submitting.get()) return false;
    this.submitting.set(true);
    try {
      const result = await this.d.orders.confirmOrder(table, this.projection.get(), items, this.owner.get(), this.attemptId, this.customer.get(), { note });
      if (!result.ok) {
        this.d.notifyFailure(result.message);
        return false;
      }
      options.onWritten?.();
      (this.d.notifySent ?? this.d.notify)(await this.withKitchenNote(result.message));
      if (options.payAfter === true) {
        const p = await this.d.waitForCheckProjection(result.checkId, PAY_WAIT_MS);
        if (this.table.get()?._id === table._id) {
          this.close();
          if (p !== null) {
            await this.d.openPayment(p);
            return true;
          }
          this.d.notify(ORDER_ENTRY_TEXTS.notYetVisible);
        }
      } else {
        const attempt = this.attemptId;
        await this.d.pushed?.();
        // The screen moved on meanwhile (another table opened): it stays where it is.
        if (this.attemptId !== attempt) return true;
        this.close();
      }
      this.d.setView("dashboard");
      this.d.refreshDashboard();
      return true;
    } catch (e) {
      this.d.warn(ORDER_ENTRY_TEXTS.sendFailed, e);
      this.d.notifyFailure(ORDER_ENTRY_TEXTS.sendFailed);
      return false;
    } finally {
      this.submitting.set(false);
    }
  }

  /** The send's note with what truly happens at the kitchen in place of "on its way". */
  private async withKitchenNote(text: string): Promise<string> {
    if (!text.endsWith(KITCHEN_SLIP_TEXTS.toKitchen)) return text;
    try {
      return text.slice(0, -KITCHEN_SLIP_TEXTS.toKitchen.length) + (await this.d.kitchen.sendNote());
    } catch (e) {
      this.d.warn(ORDER_ENTRY_TEXTS.printStateUnread, e);
      return text;
    }
  }

  voidLine(line: ProjectedLine, quantity: number, reason: string, prepared?: boolean): Promise<void> {
    return this.lineCommand("void", line, { quantity, reason }, (r) => this.d.lineAction.voidLine(prepared === undefined ? r : { ...r, prepared }));
  }

  giftLine(line: ProjectedLine, quantity: number, reason: string): Promise<void> {
    // The one who gives the line free approves it.
    return this.lineCommand("gift", line, { quantity, reason }, (r) => this.d.lineAction.giftLine({ ...r, approvedBy: r.actorId }));
  }

  private async lineCommand(
    kind: "void" | "gift",
    line: ProjectedLine,
    args: { quantity: number; reason: string },
    write: (r: LineRequest) => Promise<void>,
  ): Promise<void> {
    const T = ORDER_ENTRY_TEXTS;
    const failed = kind === "void" ? T.voidFailed : T.giftFailed;
    const r = await this.d.gate.requireGate(OPERATIONS[kind].rights(), async (actor) => {
      const p = this.projection.get();
      if (p === null || p.businessDayId === null) return this.d.notify(kind === "void" ? T.voidNoDay : T.giftNoDay);
      const failure = await write({
        operationId: `${kind}-${this.d.uuid()}`,
        checkId: p.checkId,
        businessDayId: p.businessDayId,
        terminalId: this.d.deviceId,
        actorId: actor?.name ?? this.owner.get(),
        targetLineEventId: line.sourceEventId,
        quantity: args.quantity,
        reason: args.reason,
        now: this.d.nowIso(),
      }).then(
        () => undefined,
        (e: unknown) => e,
      );
      if (failure !== undefined) {
        this.d.warn(failed, failure);
        return this.d.notify(`${failed}: ${message(failure)}`);
      }
      this.d.notify(kind === "void" ? T.voided(line.productNameSnapshot) : T.gifted(line.productNameSnapshot));
    });
    if (!r.executed) this.d.notify(r.message || OPERATIONS[kind].refused);
  }

  async printCheck(): Promise<void> {
    const p = this.projection.get();
    if (p === null) return this.d.notify(ORDER_ENTRY_TEXTS.nothingToPrint);
    const tableName = this.table.get()?.name ?? "";
    try {
      const slips = await this.d.kitchen.printUnprinted(tableName, p, this.owner.get());
      if (slips !== null) return this.d.notify(slips);
      this.d.notify(await this.d.printCheck(tableName, p));
    } catch (e) {
      this.d.warn(ORDER_ENTRY_TEXTS.printFailed, e);
      this.d.notify(`${ORDER_ENTRY_TEXTS.printFailed}: ${message(e)}`);
    }
  }

  sentToKitchen(line: ProjectedLine): boolean {
    const id = this.projection.get()?.checkId;
    return id !== undefined && this.d.kitchen.ticketLineIds(id).has(line.lineId);
  }

  async resendOrderPrint(): Promise<void> {
    const summary = this.kitchenDispatch.get();
    if (summary === null || summary.failed.length === 0 || this.resendingPrint.get()) return;
    this.resendingPrint.set(true);
    try {
      const r = await this.d.kitchen.requestResend(summary.failed);
      this.d.notify(r.message);
    } catch (e) {
      this.d.notify(ORDER_ENTRY_TEXTS.resendFailed(message(e)));
    } finally {
      this.resendingPrint.set(false);
      this.follow();
    }
  }

  back(): void {
    this.close();
    this.d.setView("dashboard");
  }

  /** Forgets the table and check; the next opening makes a new attempt id. */
  close(): void {
    this.table.set(null);
    this.check.set(null);
    this.customer.set(null);
    this.projection.set(null);
    this.kitchenDispatch.set(null);
    this.attemptId = "";
  }

  fullReset(): void {
    this.close();
    this.probes.clear();
    this.leaveQuestion.set(null);
    this.submitting.set(false);
    this.resendingPrint.set(false);
  }

  notifyInfo(text: string): void {
    this.d.notify(text);
  }
}
