// An order-entry controller over fakes of what it calls, with the notes, views and payments it gave.
import { vi } from "vitest";
import type { CheckProjection } from "../../../domain/check/projection-types";
import { Observable } from "../../../shared/observable";
import { OrderEntryUi, type OrderEntryDeps } from "../order-entry-ui";

export const item = { id: "p1", cat_id: "c", name: "Ayran", priceKurus: 1000, basePriceKurus: 1000, note: "", status: "READY" as const, owner: "Ali", timestamp: 1, tax_value: 10, barcode: "" };
export const check = (over: Partial<CheckProjection> = {}) => ({ checkId: "c1", tableId: "t1", status: "open", businessDayId: "d1", lines: [], ...over }) as CheckProjection;

/** `over` puts real parts (or other fakes) in the place of the defaults. */
export function harness(o: { wait?: CheckProjection | null; allow?: boolean; sendNote?: string; slips?: string | null } = {}, over: Partial<OrderEntryDeps> = {}) {
  const projections = new Observable<readonly CheckProjection[]>([]);
  const notes: string[] = [];
  const failures: string[] = [];
  const views: string[] = [];
  const paid: CheckProjection[] = [];
  let n = 0;
  const d: OrderEntryDeps = {
    gate: {
      requireGate: async (_r, proceed) => {
        if (o.allow === false) return { executed: false, message: "" };
        await proceed({ id: "u", name: "Ali" });
        return { executed: true };
      },
    },
    orders: { confirmOrder: vi.fn(async () => ({ ok: true as const, checkId: "check-new", message: "Masa 1 masasına sipariş girildi (10,00 TL). Mutfağa gönderiliyor." })) },
    lineAction: { voidLine: vi.fn(async () => undefined), giftLine: vi.fn(async () => undefined) },
    projections,
    projectionById: (id) => projections.get().find((p) => p.checkId === id) ?? null,
    waitForCheckProjection: vi.fn(async () => o.wait ?? null),
    openDayId: () => "d1",
    kitchen: {
      ticketLineIds: () => new Set(["l-sent"]),
      failedSummary: () => null,
      requestResend: async () => ({ ok: true, message: "" }),
      sendNote: async () => o.sendNote ?? " Mutfağa gönderiliyor.",
      printUnprinted: vi.fn(async () => o.slips ?? null),
    },
    openPayment: async (p) => void paid.push(p),
    printCheck: vi.fn(async () => "Hesap yazıcıya gönderildi."),
    staffName: () => "Ali",
    deviceId: "dev",
    uuid: () => `u${++n}`,
    nowIso: () => "2026-12-19T12:00:00.000Z",
    setView: (v) => views.push(v),
    notify: (t) => notes.push(t),
    notifyFailure: (t) => failures.push(t),
    refreshDashboard: () => undefined,
    mark: () => undefined,
    warn: () => undefined,
    ...over,
  };
  return { ui: new OrderEntryUi(d), d, notes, failures, views, paid, projections };
}
export const table = { _id: "t1", name: "Masa 1" };
