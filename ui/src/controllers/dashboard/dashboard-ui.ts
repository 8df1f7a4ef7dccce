// The store dashboard's screen state: the open tab, the clock its cards count from, the lists each tab shows (sorted,
// filtered and named), the quick check's dialog and the marketplace order being rejected. The screen shows `view`
// and forwards each press; the dashboard opens (`attach`) when its screen does and stops following when it closes.
import type { CheckProjection } from "../../domain/check/projection-types";
import type { MarketplaceOrder } from "../../domain/marketplace/order-fold";
import { catalogueMismatch, type CatalogueLike, type Mismatch } from "../../domain/orders/qr-mismatch";
import type { QrOrderItem } from "../../services/qr-orders";
import { Observable, type Readable, type Unsubscribe } from "../../shared/observable";
import type { Cancel } from "../../shared/timers";
import type { Issue } from "./consistency";
import type { DashboardData, DashboardDoc } from "./dashboard-data";
import type { PaymentIntentDoc, QrOrderDoc, StaffNotificationDoc } from "./dashboard-docs";
import { badges, DASHBOARD_TEXTS, INTENT_STATUS, isLateIntent, visibleMarketplaceOrders, workableOpenChecks, type DashboardTab } from "./dashboard-model";
import { customerFromTypedName, customerSuggestions, type SavedCustomer, type Suggestion } from "./quick-check";

export const CLOCK_TICK_MS = 5_000;
export const FAST_SALE_TABLE = "Hızlı Satış";
export const TAKEAWAY_TABLE = "Paket Servis";
const UNKNOWN_TABLE = "Bilinmeyen";

/** A table as the order screen opens it. */
export interface DashboardTable {
  readonly _id: string;
  readonly name: string;
  readonly floor_id?: string;
}

export interface DashboardUiDeps {
  data: DashboardData;
  customers: {
    list: Readable<readonly SavedCustomer[]>;
    save: (c: ReturnType<typeof customerFromTypedName>) => Promise<{ id: string } | null>;
  };
  entry: {
    openTable(table: DashboardTable): Promise<void>;
    openCheck(table: DashboardTable, check: CheckProjection): Promise<void>;
    openNewCheck(table: DashboardTable, customer: { name: string; id?: string } | null): Promise<void>;
  };
  timers: { every(fn: () => void, ms: number): Cancel };
}

export interface CheckCardView {
  projection: CheckProjection;
  /** The table's name, with the check's customer. */
  label: string;
  table: DashboardTable | null;
}
export interface QrOrderCardView {
  order: QrOrderDoc;
  table: string;
  guest: string;
  totalKurus: number;
  time: string;
  lines: readonly { item: QrOrderItem; mismatch: Mismatch | null }[];
}
export interface IntentCardView {
  intent: PaymentIntentDoc;
  table: string;
  time: string;
  status: { label: string; tone: string };
  late: boolean;
}
export interface NotificationView {
  notification: StaffNotificationDoc;
  table: string;
  time: string;
  /** The order a cancellation request is about, once it has arrived. */
  order: QrOrderDoc | null;
}
export interface IssueView {
  issue: Issue;
  /** "Hesap #…", with the table. */
  title: string;
  projection: CheckProjection | null;
}
export interface QuickCheckView {
  name: string;
  saving: boolean;
  picked: Suggestion | null;
  suggestions: readonly Suggestion[];
  /** No saved customer starts with the typed name. */
  noMatch: boolean;
  /** Whether a name is typed, for the open buttons. */
  typed: boolean;
}
export interface DashboardView {
  tab: DashboardTab;
  nowMs: number;
  counts: Partial<Record<DashboardTab, number>>;
  issues: readonly IssueView[];
  checks: readonly CheckCardView[];
  qrOrders: readonly QrOrderCardView[];
  marketplace: readonly MarketplaceOrder[];
  payments: readonly IntentCardView[];
  reversed: readonly NotificationView[];
  waiterCalls: readonly NotificationView[];
  cancellations: readonly NotificationView[];
  hasTakeaway: boolean;
  notice: string;
  /** The marketplace order whose reject reasons are shown. */
  rejecting: string | null;
  quick: QuickCheckView | null;
}

interface Quick {
  name: string;
  saving: boolean;
  picked: Suggestion | null;
}

/** An "HH:MM" of the local day, empty for a time that does not read. */
export function clockTime(t: unknown): string {
  const d = new Date(typeof t === "number" ? t : String(t));
  return Number.isNaN(d.getTime()) ? "" : `${String(d.getHours()).padStart(2, "0")}:${String(d.getMinutes()).padStart(2, "0")}`;
}

export const orderTotalKurus = (o: Pick<QrOrderDoc, "items">) => o.items.reduce((s, i) => s + i.priceKurus * i.quantity, 0);

/** Orders waiting for the register (new or ready), the oldest first. */
export const waitingQrOrders = <O extends Pick<QrOrderDoc, "status" | "timestamp">>(orders: readonly O[]): O[] =>
  orders.filter((o) => o.status === "WAITING" || o.status === "READY").sort((a, b) => Number(a.timestamp ?? 0) - Number(b.timestamp ?? 0));

/** Online payments, the last changed first. */
export const paymentsNewestFirst = <I extends Pick<PaymentIntentDoc, "updatedAt">>(intents: readonly I[]): I[] =>
  [...intents].sort((a, b) => Date.parse(String(b.updatedAt ?? "")) - Date.parse(String(a.updatedAt ?? "")));

/** The open requests by kind: reversed online payments, waiter calls and cancellation requests. */
export function openRequests<N extends Pick<StaffNotificationDoc, "status" | "kind">>(all: readonly N[]): { reversed: N[]; calls: N[]; cancels: N[] } {
  const open = all.filter((n) => n.status === "OPEN");
  return { reversed: open.filter((n) => n.kind === "PAYMENT_REVERSED"), calls: open.filter((n) => n.kind === "WAITER_CALL"), cancels: open.filter((n) => n.kind === "CANCELLATION_REQUEST") };
}

/** A stored table as the order screen takes it. */
function tableOf(d: DashboardDoc): DashboardTable {
  return { ...d, name: typeof d.name === "string" ? d.name : String(d.name ?? "") };
}

export class DashboardUi {
  private tab: DashboardTab = "masalar";
  private now: number;
  private quick: Quick | null = null;
  private rejecting: string | null = null;
  private notice = "";
  private readonly state: Observable<DashboardView>;
  private following = false;

  constructor(private readonly d: DashboardUiDeps) {
    this.now = d.data.nowMs();
    this.state = new Observable(this.build());
  }

  get view(): Readable<DashboardView> {
    return this.state;
  }

  /** Follows the read model and the clock while the screen is open; the returned close stops both. */
  attach(): () => void {
    const { data } = this.d;
    this.now = data.nowMs();
    this.following = false;
    const sources: Readable<unknown>[] = [data.projections, data.qrOrders, data.intents, data.notifications, data.marketplace, data.tables, data.products, data.consistency.shown, this.d.customers.list];
    const stops: Unsubscribe[] = sources.map((s) => s.subscribe(() => this.show()));
    stops.push(data.issues.subscribe((issues) => data.consistency.update(issues)));
    stops.push(this.d.timers.every(() => ((this.now = data.nowMs()), this.show()), CLOCK_TICK_MS));
    this.following = true;
    this.show();
    return () => {
      this.following = false;
      for (const stop of stops) stop();
    };
  }

  selectTab(tab: DashboardTab): void {
    this.tab = tab;
    this.show();
  }

  /** Shows the reject reasons of one marketplace order, or none. */
  chooseReject(aggregateId: string | null): void {
    this.rejecting = aggregateId;
    this.show();
  }

  printCheck(p: CheckProjection): void {
    this.d.data.printCheck(p);
  }

  openCheck(card: CheckCardView): void {
    if (card.table !== null) void this.d.entry.openCheck(card.table, card.projection);
  }

  openTakeaway(): void {
    const all = this.d.data.tables.get().filter((t) => t.name === TAKEAWAY_TABLE).map(tableOf);
    const projections = this.d.data.projections.get();
    const free = all.find((t) => !projections.some((p) => p.tableId === t._id && p.status === "open")) ?? all[0];
    if (!free) return this.say(DASHBOARD_TEXTS.takeawayMissing);
    void this.d.entry.openTable(free);
  }

  openQuick(): void {
    if (!this.systemTable(FAST_SALE_TABLE)) return this.say(DASHBOARD_TEXTS.fastSaleMissing);
    this.setQuick({ name: "", saving: false, picked: null });
  }

  /** Editing the text away from the chosen customer's name lets go of them. */
  typeQuickName(name: string): void {
    const q = this.quick;
    if (!q) return;
    this.setQuick({ ...q, name, picked: q.picked && q.picked.fullName === name ? q.picked : null });
  }

  pickCustomer(c: Suggestion): void {
    if (this.quick) this.setQuick({ ...this.quick, name: c.fullName, picked: c });
  }

  /** Closes the dialog, unless a customer is being saved. */
  closeQuick(): void {
    if (this.quick && !this.quick.saving) this.setQuick(null);
  }

  /** Opens the fast-sale check for the typed or chosen customer; `save` stores a typed one first. */
  async openQuickCheck(save: boolean): Promise<void> {
    const q = this.quick;
    const table = this.systemTable(FAST_SALE_TABLE);
    const name = q?.name.trim() ?? "";
    if (!q || !table || name === "") return;
    let customer: { name: string; id?: string } = q.picked ? { name: q.picked.fullName, id: q.picked.id } : { name };
    if (save && !q.picked) {
      this.setQuick({ ...q, saving: true });
      const saved = await this.d.customers.save(customerFromTypedName(name));
      if (saved === null) return this.setQuick({ ...q, saving: false });
      customer = { name, id: saved.id };
    }
    this.setQuick(null);
    await this.d.entry.openNewCheck(table, customer);
  }

  private systemTable(name: string): DashboardTable | undefined {
    const t = this.d.data.tables.get().find((x) => x.name === name);
    return t && tableOf(t);
  }

  private say(text: string): void {
    this.notice = text;
    this.show();
  }

  private setQuick(q: Quick | null): void {
    this.quick = q;
    this.show();
  }

  private show(): void {
    // While the screen subscribes, each source answers at once: the view is built once they all have.
    if (this.following) this.state.set(this.build());
  }

  private build(): DashboardView {
    const { data } = this.d;
    const projections = data.projections.get();
    const tables = data.tables.get();
    const products = data.products.get();
    const qrOrders = data.qrOrders.get();
    const intents = data.intents.get();
    const marketplace = data.marketplace.get();
    const notifications = data.notifications.get();
    const openDayId = data.openDayId();
    const tableName = (id: unknown) => {
      const name = tables.find((t) => t._id === id)?.name;
      return name === undefined || name === null ? (typeof id === "string" ? id : UNKNOWN_TABLE) : String(name);
    };
    const tableOfCheck = (checkId: string | undefined) => tableName(projections.find((p) => p.checkId === checkId)?.tableId);
    const note = (n: StaffNotificationDoc): NotificationView => ({ notification: n, table: tableOfCheck(n.checkId), time: clockTime(n.createdAt), order: qrOrders.find((o) => o._id === n.orderId) ?? null });
    const requests = openRequests(notifications);
    return {
      tab: this.tab,
      nowMs: this.now,
      counts: badges({ projections, openDayId, qrOrders, marketplace, intents, notifications }),
      issues: data.consistency.shown.get().map((issue) => ({
        issue,
        title: `Hesap #${issue.checkNo ?? issue.checkId}${issue.tableName ? ` — ${issue.tableName}` : ""}`,
        projection: projections.find((p) => p.checkId === issue.checkId) ?? null,
      })),
      checks: workableOpenChecks(projections, openDayId).map((p) => {
        const t = tables.find((x) => x._id === p.tableId);
        return { projection: p, label: `${tableName(p.tableId)}${p.customerName ? ` (${p.customerName})` : ""}`, table: t ? tableOf(t) : null };
      }),
      qrOrders: waitingQrOrders(qrOrders).map((o) => ({
        order: o,
        table: tableOfCheck(o.checkId),
        guest: o.user.name,
        totalKurus: orderTotalKurus(o),
        time: clockTime(o.timestamp),
        lines: o.items.map((item) => ({ item, mismatch: catalogueMismatch(item, products.find((x: CatalogueLike) => x._id === item.productId)) })),
      })),
      marketplace: visibleMarketplaceOrders(marketplace, this.now),
      payments: paymentsNewestFirst(intents).map((i) => {
        const status = INTENT_STATUS[i.status] ?? { label: i.status, tone: "grey" };
        return { intent: i, table: tableOfCheck(i.checkId), time: clockTime(i.updatedAt), status, late: isLateIntent(i, this.now) };
      }),
      reversed: requests.reversed.map(note),
      waiterCalls: requests.calls.map(note),
      cancellations: requests.cancels.map(note),
      hasTakeaway: tables.some((t) => t.name === TAKEAWAY_TABLE),
      notice: this.notice,
      rejecting: this.rejecting,
      quick: this.quick && this.quickView(this.quick),
    };
  }

  private quickView(q: Quick): QuickCheckView {
    const suggestions = q.picked ? [] : customerSuggestions(this.d.customers.list.get() ?? [], q.name);
    const typed = q.name.trim() !== "";
    return { ...q, suggestions, noMatch: !q.picked && suggestions.length === 0 && typed, typed };
  }
}
