// The order-entry screen's cart: the unsent lines beside the check's, the undo, the quantity, the line dialogs and
// which actions are open, over the pure cart of the domain. One screen works on it at a time, from its opening
// (`attach`) to its closing; the check, the send and the line actions stay the order-entry controller's.
import type { CheckProjection, ProjectedLine } from "../../domain/check/projection-types";
import * as C from "../../domain/orders/cart";
import { disabledReasons, orderActions, type OrderActions } from "../../domain/orders/order-actions";
import { Observable, type Readable, type Unsubscribe } from "../../shared/observable";
import type { EntryCustomer, EntryTable, OrderEntryUi } from "./order-entry-ui";
import { ORDER_ENTRY_TEXTS as T } from "./texts";

/** What the cart needs of the order-entry controller. */
export type CartEntry = Pick<
  OrderEntryUi,
  "confirmOrder" | "notifyInfo" | "leaveThen" | "cancelLeave" | "back" | "trackUnsavedWork" | "trackCart" | "sentToKitchen" | "voidLine"
> & {
  readonly table: Readable<EntryTable | null>;
  readonly projection: Readable<CheckProjection | null>;
  readonly customer: Readable<EntryCustomer | null>;
  readonly owner: Readable<string>;
  readonly submitting: Readable<boolean>;
  readonly leaveQuestion: Readable<unknown>;
};

/** What the screen gives the cart when it opens: how its table counts and the menu's products by id. */
export interface CartScreen {
  systemTable: (name: string) => "fast-sale" | "virtual" | null;
  productOf: (id: string) => C.MenuProduct | null;
}

/** The cart as the screen shows it. */
export interface CartView {
  cart: C.CartState;
  rows: readonly C.CartRow[];
  summary: C.CartSummary;
  selection: C.CartSelection;
  /** How many of each product the check and the cart hold, for the menu's cards. */
  counts: ReadonlyMap<string, number>;
  can: OrderActions;
  why: ReturnType<typeof disabledReasons>;
  /** The header's table, with the check's customer. */
  label: string;
  /** The new line whose note and extras are being edited. */
  note: { index: number; item: C.CartItem; product: C.MenuProduct | null } | null;
  /** The sent line being voided, and whether the kitchen has it already. */
  void: { line: ProjectedLine; askPrepared: boolean } | null;
  checkOptions: boolean;
}

/** Whether the row is the one the cart has selected. */
export const rowSelected = (selection: C.CartSelection, r: C.CartRow): boolean =>
  (selection.kind === "new" && r.kind === "new" && selection.index === r.index) || (selection.kind === "sent" && r.kind === "sent" && selection.id === r.sourceEventId);

interface Opened {
  screen: CartScreen;
  tableId: string | null;
  stops: Unsubscribe[];
}

export class CartUi {
  private cart = C.emptyCart();
  private noteIndex: number | null = null;
  private voidRow: C.CartRow | null = null;
  private checkOptions = false;
  private opened: Opened | null = null;
  private readonly state: Observable<CartView>;
  private shownFor: CheckProjection | null = null;

  constructor(
    private readonly entry: CartEntry,
    private readonly nowMs: () => number,
  ) {
    this.state = new Observable(this.build(null));
  }

  get view(): Readable<CartView> {
    return this.state;
  }

  /** The screen opens on an empty cart; the returned close forgets it and whatever dialog was open. */
  attach(screen: CartScreen): () => void {
    this.opened?.stops.forEach((stop) => stop());
    this.reset();
    const opened: Opened = { screen, tableId: this.entry.table.get()?._id ?? null, stops: [] };
    this.opened = opened;
    const e = this.entry;
    const refresh = () => this.refresh();
    opened.stops.push(
      e.trackUnsavedWork(() => this.cart.items.length > 0 || e.submitting.get() || e.leaveQuestion.get() !== null || this.dialogOpen()),
      e.trackCart(() => this.cart.items.length),
      e.projection.subscribe((p) => (this.followTable(opened, p), refresh())),
      e.table.subscribe(refresh),
      e.customer.subscribe(refresh),
      e.submitting.subscribe(refresh),
    );
    return () => {
      if (this.opened !== opened) return;
      opened.stops.forEach((stop) => stop());
      this.opened = null;
      e.cancelLeave();
      this.reset();
    };
  }

  add(product: C.MenuProduct): void {
    this.set(C.addProduct(this.cart, product, { owner: this.entry.owner.get(), nowMs: this.nowMs() }));
  }

  setMultiplier(m: number): void {
    this.set(C.setMultiplier(this.cart, m));
  }

  toggleGrouped(): void {
    this.set(C.toggleGrouped(this.cart));
  }

  selectRow(r: C.CartRow): void {
    this.set(C.selectRow(this.cart, r));
  }

  chooseVariant(spec: { spec_name: string; spec_price_kurus: number }): void {
    this.set(C.chooseVariant(this.cart, spec));
  }

  cancelVariant(): void {
    this.set(C.cancelVariant(this.cart));
  }

  /** Takes back the selected new line, or the last one added. */
  undo(): void {
    if (this.cart.items.length === 0) return this.entry.notifyInfo(T.nothingToUndo);
    this.set(C.undo(this.cart, this.entry.projection.get()));
  }

  /** Sends the cart; it is emptied once its lines are written, and kept whole when they are not. */
  async send(payAfter = false): Promise<void> {
    if (this.entry.submitting.get()) return;
    if (this.cart.items.length === 0) return this.entry.notifyInfo(T.nothingToSend);
    await this.entry.confirmOrder(this.cart.items, "", { payAfter, onWritten: () => this.set(C.emptyCart()) });
  }

  /** "Ödeme Al": an unsent cart is sent first, then paid; a sent check goes to the payment screen. */
  pay(onPay: (p: CheckProjection) => void): void {
    const { can } = this.state.get();
    const unsent = this.cart.items.length > 0;
    if (!can.canPay) return this.entry.notifyInfo(unsent ? T.sendFirst : T.nothingToPay);
    if (unsent) {
      if (this.entry.owner.get() === "") return this.entry.notifyInfo(T.noSession);
      return void this.send(true);
    }
    const p = this.entry.projection.get();
    if (p) onPay(p);
  }

  note(): void {
    const selection = this.state.get().selection;
    if (selection.kind === "new") {
      this.noteIndex = selection.index;
      return this.refresh();
    }
    this.entry.notifyInfo(selection.kind === "sent" ? T.noNoteOnSent : T.pickForNote);
  }

  submitNote(note: string, extras: readonly string[]): void {
    const at = this.noteIndex;
    const item = at === null ? undefined : this.cart.items[at];
    this.noteIndex = null;
    if (at === null || item === undefined) return this.refresh();
    this.set(C.applyLineEdit(this.cart, at, note, extras, this.opened?.screen.productOf(item.id) ?? null));
  }

  closeNote(): void {
    this.noteIndex = null;
    this.refresh();
  }

  /** "İptal Et": a new line leaves the cart; a sent line opens its void. */
  cancel(): void {
    const { selection, rows } = this.state.get();
    if (selection.kind === "new") return this.set(C.removeItem(this.cart, selection.index));
    if (selection.kind !== "sent") return this.entry.notifyInfo(T.pickToCancel);
    this.voidRow = rows.find((r) => r.kind === "sent" && r.sourceEventId === selection.id) ?? null;
    this.refresh();
  }

  submitVoid(quantity: number, reason: string, prepared?: boolean): void {
    const open = this.state.get().void;
    this.closeVoid();
    if (open !== null) void this.entry.voidLine(open.line, quantity, reason, prepared);
  }

  closeVoid(): void {
    this.voidRow = null;
    this.refresh();
  }

  openCheckOptions(): void {
    this.checkOptions = true;
    this.refresh();
  }

  closeCheckOptions(): void {
    this.checkOptions = false;
    this.refresh();
  }

  changeTable(onTransfer: ((tableId: string) => void) | undefined): void {
    const table = this.entry.table.get();
    if (this.entry.projection.get() && table) onTransfer?.(table._id);
    else this.entry.notifyInfo(T.sendBeforeMove);
  }

  print(onPrint: (p: CheckProjection) => void): void {
    const p = this.entry.projection.get();
    if (p) onPrint(p);
    else this.entry.notifyInfo(T.nothingToPrint);
  }

  /** "Geri Dön": asks first while the cart holds unsent lines, which are dropped once the user goes anyway. */
  back(): void {
    this.entry.leaveThen(() => {
      this.set(C.emptyCart());
      this.entry.back();
    });
  }

  private dialogOpen(): boolean {
    return this.checkOptions || this.noteIndex !== null || this.voidRow !== null || this.cart.variantProduct !== null;
  }

  /** A check moved to another table takes the screen back; after the change has reached every watcher. */
  private followTable(opened: Opened, p: CheckProjection | null): void {
    const moved = (q: CheckProjection | null) => q !== null && opened.tableId !== null && q.tableId !== null && q.tableId !== opened.tableId;
    if (!moved(p)) return;
    queueMicrotask(() => {
      if (this.opened === opened && moved(this.entry.projection.get())) this.entry.back();
    });
  }

  private reset(): void {
    this.cart = C.emptyCart();
    this.noteIndex = null;
    this.voidRow = null;
    this.checkOptions = false;
    this.refresh();
  }

  private set(cart: C.CartState): void {
    this.cart = cart;
    this.refresh();
  }

  private refresh(): void {
    this.state.set(this.build(this.opened?.screen ?? null));
  }

  private build(screen: CartScreen | null): CartView {
    const e = this.entry;
    const cart = this.cart;
    const p = e.projection.get();
    const table = e.table.get();
    const shown = this.shown(cart, p);
    const kind = table && screen ? screen.systemTable(table.name) : null;
    const inputs = {
      hasCheck: p !== null,
      cartCount: cart.items.length,
      hasActiveLines: C.activeLines(p).length > 0,
      selection: shown.selection.kind,
      virtualTable: kind !== null,
      fastSaleTable: kind === "fast-sale",
      submitting: e.submitting.get(),
    };
    const can = orderActions(inputs);
    return {
      ...shown,
      can,
      why: disabledReasons(inputs, can),
      label: this.label(table, p),
      note: this.noteOf(screen),
      void: this.voidOf(p),
      checkOptions: this.checkOptions,
    };
  }

  /**
   * The rows, totals and counts of the cart beside the check, worked out again only when either changes: the
   * screen's dialogs and cards then keep what they were given while anything else moves.
   */
  private shown(cart: C.CartState, p: CheckProjection | null): Pick<CartView, "cart" | "rows" | "summary" | "selection" | "counts"> {
    const last = this.state?.get();
    if (last !== undefined && last.cart === cart && this.shownFor === p) return last;
    this.shownFor = p;
    return { cart, rows: C.rows(cart, p), summary: C.summary(cart, p), selection: C.activeSelection(cart, p), counts: C.countsInCheck(cart, p) };
  }

  private label(table: EntryTable | null, p: CheckProjection | null): string {
    if (!table) return "";
    const customer = this.entry.customer.get()?.name ?? p?.customerName;
    return customer ? `${table.name} (${customer})` : table.name;
  }

  private noteOf(screen: CartScreen | null): CartView["note"] {
    const index = this.noteIndex;
    const item = index === null ? undefined : this.cart.items[index];
    if (index === null || item === undefined) return null;
    const product = screen?.productOf(item.id) ?? null;
    const last = this.state?.get().note;
    return last && last.index === index && last.item === item && last.product === product ? last : { index, item, product };
  }

  private voidOf(p: CheckProjection | null): CartView["void"] {
    const r = this.voidRow;
    const line = r?.kind === "sent" ? (p?.lines.find((l) => l.sourceEventId === r.sourceEventId) ?? null) : null;
    if (line === null) return null;
    const askPrepared = this.entry.sentToKitchen(line);
    const last = this.state?.get().void;
    return last && last.line === line && last.askPrepared === askPrepared ? last : { line, askPrepared };
  }
}
