// A payment-terminal service in memory behind the transport interface: orders with scripted statuses, scripted
// failures, and every call recorded.
import { InfraError } from "../infrastructure/errors";
import type { InposMatch, InposOrder, InposOrderBody, InposOrderPage, InposTransport, OrderQuery } from "../infrastructure/payment-terminal";

export class FakeInpos implements InposTransport {
  calls: { op: string; args: unknown[] }[] = [];
  loginFailure: Error | null = null;
  /** The status of the order after its n-th read (0 is the status addOrder answers). */
  statusAt: (reads: number) => string | Error = () => "APPROVED";
  deleteFailure: Error | null = null;
  matches: InposMatch[] = [];
  /** Orders of getOrders by match id. */
  listed = new Map<string, { id: string; status: string }[]>();
  pageSize = 50;
  orderExtra: Partial<InposOrder> = { receipt: { no: "R-77", zNo: "12", eruNo: null }, payments: [{ type: "CreditCardPayment", amount: 280, details: { acquirer: { name: "Banka" } } }] };
  readonly orders = new Map<string, { body: InposOrderBody; reads: number; key: string }>();
  private next = 1;

  private order(id: string, status: string): InposOrder {
    const o = this.orders.get(id);
    return { id, status, totalAmount: o?.body.totalAmount ?? null, ...this.orderExtra };
  }

  async login(url: string, email: string, password: string): Promise<string> {
    this.calls.push({ op: "login", args: [url, email, password] });
    if (this.loginFailure) throw this.loginFailure;
    return "tok-1";
  }
  async listMatches(url: string, token: string, vkn: string): Promise<InposMatch[]> {
    this.calls.push({ op: "listMatches", args: [url, token, vkn] });
    return this.matches;
  }
  async addOrder(url: string, token: string, body: InposOrderBody, key: string): Promise<InposOrder> {
    this.calls.push({ op: "addOrder", args: [url, token, body, key] });
    const existing = [...this.orders.entries()].find(([, o]) => o.key === key);
    const id = existing?.[0] ?? `ord-${this.next++}`;
    if (!existing) this.orders.set(id, { body, reads: 0, key });
    const s = this.statusAt(0);
    if (s instanceof Error) throw s;
    return this.order(id, s);
  }
  async deleteOrder(url: string, token: string, orderId: string): Promise<void> {
    this.calls.push({ op: "deleteOrder", args: [url, token, orderId] });
    if (this.deleteFailure) throw this.deleteFailure;
  }
  async getOrderById(url: string, token: string, orderId: string): Promise<InposOrder> {
    this.calls.push({ op: "getOrderById", args: [url, token, orderId] });
    const o = this.orders.get(orderId);
    if (!o) throw new InfraError("not_found", "yok (HTTP 404)", { status: 404 });
    const s = this.statusAt(++o.reads);
    if (s instanceof Error) throw s;
    return this.order(orderId, s);
  }
  async getOrders(url: string, token: string, query: OrderQuery): Promise<InposOrderPage> {
    this.calls.push({ op: "getOrders", args: [url, token, query] });
    const all = this.listed.get(query.matchId ?? "") ?? [];
    const page = query.pageNumber ?? 1;
    const size = query.pageSize ?? 50;
    return { items: all.slice((page - 1) * size, page * size), totalCount: all.length, currentPage: page, pageSize: size, totalPages: Math.ceil(all.length / size) };
  }
  count(op: string): number {
    return this.calls.filter((c) => c.op === op).length;
  }
}
