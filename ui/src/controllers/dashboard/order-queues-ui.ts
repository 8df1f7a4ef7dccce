// The dashboard's two order controllers: QR-menu orders with their payments and staff requests, and marketplace
// orders. Each operation passes the PIN gate with its right and notes the service's answer.
import type { MarketplaceOrder } from "../../domain/marketplace/order-fold";
import type { PaymentIntent, QrOrder } from "../../services/qr-orders";
import type { Actor, ActionKey, Requirement } from "../../services/staff";
import { perm } from "../../services/staff";
import { Observable } from "../../shared/observable";

type Gate = { requireGate(requirements: readonly Requirement[], proceed: (actor: Actor | null) => unknown): Promise<{ executed: true } | { executed: false; message: string }> };
type Result = { ok: boolean; message: string };

/** Rights and failure contexts, one row per operation. */
const MENU_OPERATIONS = {
  approve: { rights: ["acceptOrder"], failed: "Sipariş onaylanamadı" },
  cancel: { rights: ["acceptOrder"], failed: "Sipariş iptal edilemedi" },
  cash: { rights: ["payment"], failed: "Ödeme nakit olarak kapatılamadı" },
  waiter: { rights: [], failed: "Garson çağrısı kapatılamadı" },
  cancellation: { rights: ["cancelProduct"], failed: "İptal talebi işlenemedi" },
} as const satisfies Record<string, { rights: readonly ActionKey[]; failed: string }>;

const MARKETPLACE_OPERATIONS = {
  accept: "Sipariş kabul edilemedi",
  reject: "Sipariş reddedilemedi",
  advance: "Durum güncellenemedi",
  store: "Pazaryeri satış durumu değiştirilemedi",
} as const;

const message = (e: unknown) => (e instanceof Error ? e.message : String(e));

export interface MenuOrdersUiDeps {
  gate: Gate;
  menuOrders: {
    approveOrder(order: QrOrder): Promise<string>;
    cancelOrder(order: QrOrder): Promise<string>;
    closeAsCash(intent: PaymentIntent): Promise<string>;
    isClosedAsCash(intent: { _id: string }): Promise<boolean>;
  };
  staffNotifications: { resolveWaiterCall(id: string): Promise<string>; resolveCancellationRequest(id: string, approve: boolean): Promise<string> };
  notify: (text: string) => void;
  warn: (text: string, failure?: unknown) => void;
}

export class MenuOrdersUi {
  /** FAILED intents the service reports already closed as cash. */
  readonly resolvedCashIntentIds = new Observable<ReadonlySet<string>>(new Set());
  private lookupLogged = false;

  constructor(private readonly d: MenuOrdersUiDeps) {}

  /** Looks up which failed intents were closed as cash already; a failed lookup is logged once. */
  async attach(intents: readonly { _id: string; status: string }[]): Promise<void> {
    const ids = new Set<string>();
    for (const i of intents.filter((x) => x.status === "FAILED")) {
      try {
        if (await this.d.menuOrders.isClosedAsCash(i)) ids.add(i._id);
      } catch (e) {
        if (!this.lookupLogged) this.d.warn("menu.cash_close_lookup", e);
        this.lookupLogged = true;
      }
    }
    this.resolvedCashIntentIds.set(ids);
  }

  private async run(op: keyof typeof MENU_OPERATIONS, rights: readonly ActionKey[], call: () => Promise<string>): Promise<void> {
    const r = await this.d.gate.requireGate(rights.map(perm), async () => {
      try {
        this.d.notify(await call());
      } catch (e) {
        this.d.warn(MENU_OPERATIONS[op].failed, e);
        this.d.notify(`${MENU_OPERATIONS[op].failed}: ${message(e)}`);
      }
    });
    if (!r.executed && r.message) this.d.notify(r.message);
  }

  approveOrder = (order: QrOrder) => this.run("approve", MENU_OPERATIONS.approve.rights, () => this.d.menuOrders.approveOrder(order));
  cancelOrder = (order: QrOrder) => this.run("cancel", MENU_OPERATIONS.cancel.rights, () => this.d.menuOrders.cancelOrder(order));
  closeMenuPaymentAsCash = async (intent: PaymentIntent) => {
    await this.run("cash", MENU_OPERATIONS.cash.rights, () => this.d.menuOrders.closeAsCash(intent));
    if (await this.d.menuOrders.isClosedAsCash(intent).catch(() => false)) this.resolvedCashIntentIds.update((s) => new Set([...s, intent._id]));
  };
  resolveWaiterCall = (n: { _id: string }) => this.run("waiter", MENU_OPERATIONS.waiter.rights, () => this.d.staffNotifications.resolveWaiterCall(n._id));
  resolveCancellationRequest = (n: { _id: string }, approve: boolean) =>
    this.run("cancellation", approve ? MENU_OPERATIONS.cancellation.rights : [], () => this.d.staffNotifications.resolveCancellationRequest(n._id, approve));
}

export interface MarketplaceUiDeps {
  gate: Gate;
  orders: {
    accept(order: MarketplaceOrder, actor: string, prepMinutes?: number): Promise<Result>;
    reject(order: MarketplaceOrder, actor: string, reason: string): Promise<Result>;
    advance(order: MarketplaceOrder, actor: string, status: string): Promise<Result>;
  };
  flow: { run(order: MarketplaceOrder, action: (o: MarketplaceOrder) => Promise<Result>, notify?: (t: string) => void): Promise<void>; isBusy(id: string): boolean };
  setStoreOpen?: (open: boolean, actor: string) => Promise<Result>;
  notify: (text: string) => void;
}

export class MarketplaceUi {
  readonly busy = new Observable<ReadonlySet<string>>(new Set());

  constructor(private readonly d: MarketplaceUiDeps) {}

  isBusy(aggregateId: string): boolean {
    return this.d.flow.isBusy(aggregateId);
  }

  private async act(order: MarketplaceOrder, failed: string, call: (o: MarketplaceOrder, actor: string) => Promise<Result>): Promise<void> {
    const r = await this.d.gate.requireGate([perm("acceptOrder")], async (actor) => {
      const name = actor?.name ?? "kasiyer";
      this.busy.update((s) => new Set([...s, order.aggregateId]));
      try {
        await this.d.flow.run(order, (o) => call(o, name).catch((e) => ({ ok: false, message: `${failed}: ${message(e)}` })), this.d.notify);
      } finally {
        this.busy.update((s) => new Set([...s].filter((id) => id !== order.aggregateId)));
      }
    });
    if (!r.executed && r.message) this.d.notify(r.message);
  }

  accept = (order: MarketplaceOrder, prepMinutes?: number) => this.act(order, MARKETPLACE_OPERATIONS.accept, (o, a) => this.d.orders.accept(o, a, prepMinutes));
  reject = (order: MarketplaceOrder, reason: string) => this.act(order, MARKETPLACE_OPERATIONS.reject, (o, a) => this.d.orders.reject(o, a, reason));
  advance = (order: MarketplaceOrder, status: string) => this.act(order, MARKETPLACE_OPERATIONS.advance, (o, a) => this.d.orders.advance(o, a, status));

  /** Selling on every connected marketplace, switched by someone with `acceptOrder`. */
  setStoreOpen = async (open: boolean): Promise<void> => {
    const setStoreOpen = this.d.setStoreOpen;
    if (setStoreOpen === undefined) return;
    const r = await this.d.gate.requireGate([perm("acceptOrder")], async (actor) => {
      try {
        this.d.notify((await setStoreOpen(open, actor?.name ?? "kasiyer")).message);
      } catch (e) {
        this.d.notify(`${MARKETPLACE_OPERATIONS.store}: ${message(e)}`);
      }
    });
    if (!r.executed && r.message) this.d.notify(r.message);
  };
}
