// The marketplace flow: one action per order at a time, new orders noticed (never on the first list) with a
// sound, and, only as a browser primary whose setting allows it, orders marked for it accepted by the system.
import type { MarketplaceOrder } from "../../domain/marketplace/order-fold";

export const FLOW_TEXTS = {
  failedLog: (no: string) => `Pazaryeri siparişi işlenemedi (${no})`,
  failed: "Pazaryeri siparişi işlenemedi",
  one: (platform: string, no: string) => `Yeni pazaryeri siparişi: ${platform} #${no}`,
  many: (n: number) => `${n} yeni pazaryeri siparişi geldi`,
} as const;
export const AUTO_ACCEPT_ACTOR = "system:auto-accept";

/** The alert: one short tone. */
export const ALERT_TONE = { frequencyHz: 880, startGain: 0.12, endGain: 0.001, seconds: 0.35 } as const;

type Result = { ok: boolean; message: string };
export interface FlowDeps {
  accept: (order: MarketplaceOrder, actorName: string) => Promise<Result>;
  warn: (text: string, failure?: unknown) => void;
}
export interface FlowSinks {
  notify: (text: string) => void;
  alert: () => void;
}

export class MarketplaceFlow {
  private sinks: FlowSinks | null = null;
  private seen: Set<string> | null = null;
  private busy = new Set<string>();

  constructor(private readonly d: FlowDeps) {}

  start(sinks: FlowSinks): () => void {
    this.sinks = sinks;
    return () => {
      this.sinks = null;
      this.seen = null;
      this.busy.clear();
    };
  }

  isBusy(aggregateId: string): boolean {
    return this.busy.has(aggregateId);
  }

  update(o: { orders: readonly MarketplaceOrder[]; primary: boolean; autoAcceptInWebView: boolean }): void {
    const received = o.orders.filter((x) => x.status === "received");
    if (this.seen === null) {
      if (o.orders.length === 0) return;
      this.seen = new Set(received.map((x) => x.aggregateId));
      return;
    }
    const fresh = received.filter((x) => !this.seen!.has(x.aggregateId));
    if (fresh.length === 0) return;
    for (const x of fresh) this.seen.add(x.aggregateId);
    this.sinks?.alert();
    this.sinks?.notify(fresh.length === 1 ? FLOW_TEXTS.one(fresh[0]!.platform, fresh[0]!.displayNo) : FLOW_TEXTS.many(fresh.length));
    if (!(o.primary && o.autoAcceptInWebView)) return;
    for (const x of fresh) if (x.autoAccept) void this.run(x, (order) => this.d.accept(order, AUTO_ACCEPT_ACTOR));
  }

  async run(order: MarketplaceOrder, action: (order: MarketplaceOrder) => Promise<Result>, notify?: (text: string) => void): Promise<void> {
    if (this.busy.has(order.aggregateId)) return;
    this.busy.add(order.aggregateId);
    const note = notify ?? ((t: string) => this.sinks?.notify(t));
    try {
      note((await action(order)).message);
    } catch (e) {
      this.d.warn(FLOW_TEXTS.failedLog(order.displayNo), e);
      note(`${FLOW_TEXTS.failed}: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      this.busy.delete(order.aggregateId);
    }
  }
}
