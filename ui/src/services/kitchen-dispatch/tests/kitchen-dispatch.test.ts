import { describe, expect, it, vi } from "vitest";
import type { CheckProjection } from "../../../domain/check/projection-types";
import type { KitchenTicketDoc, LineEventLike } from "../../../domain/orders/kitchen-plan";
import { KitchenDispatch, type DispatchSnapshot, type KitchenDispatchDeps } from "../kitchen-dispatch";

const line = (attempt: string, n: number, count: number, productId = "p-food", name = "Adana"): LineEventLike => ({
  operationId: `${attempt}-line-${n}`, eventType: "ticket_line_added", actorId: "Ali", terminalId: "T-1",
  payload: { lineId: `line-${attempt}-line-${n}`, productId, productNameSnapshot: name, quantity: 1, orderLineCount: count },
});
const check = (lines: LineEventLike[]) =>
  ({ checkId: "c1", tableId: "t1", businessDayId: "d1", customerName: null, status: "open", lines: lines.map((l) => ({ lineId: l.payload.lineId })) }) as unknown as CheckProjection;

function harness(events: LineEventLike[], o: { printers?: string[]; automation?: () => Promise<boolean> } = {}) {
  const tickets: KitchenTicketDoc[] = [];
  const written: Record<string, unknown>[] = [];
  const warnings: string[] = [];
  const retries: (() => void)[] = [];
  const d: KitchenDispatchDeps = {
    checkEvents: async () => events,
    catalogue: async () => ({
      products: [{ _id: "p-food", cat_id: "cat-grill" }, { _id: "p-drink", cat_id: "cat-drink" }],
      categories: [{ _id: "cat-grill", printer: "Mutfak" }, { _id: "cat-drink", printer: "Bar" }],
      tables: [{ _id: "t1", name: "Masa 1" }],
    }),
    printers: async () => (o.printers ?? ["Mutfak", "Bar"]).map((name) => ({ name })),
    autoPrintOrders: o.automation ?? (async () => true),
    putTicket: vi.fn(async (doc) => void tickets.push(doc)),
    putEvent: async (doc) => void written.push(doc),
    printTicket: vi.fn(async () => "printed"),
    deviceId: "web-primary",
    nowIso: () => "2026-12-19T12:00:00.000Z",
    describe: (e) => String((e as Error).message),
    warn: (t) => void warnings.push(t),
    retryLater: (run) => void retries.push(run),
  };
  const snapshot = (over: Partial<DispatchSnapshot> = {}): DispatchSnapshot => ({ openDayId: "d1", projections: [check(events)], orders: [], tickets, events: [], ...over });
  return { k: new KitchenDispatch(d), d, tickets, written, warnings, retries, snapshot };
}

describe("kitchen dispatch", () => {
  it("a send at 2 of 3 lines writes nothing; with the third it writes one ticket per printer, once", async () => {
    const events = [line("A1", 0, 3), line("A1", 1, 3, "p-drink", "Ayran")];
    const h = harness(events);
    await h.k.dispatch(h.snapshot());
    expect(h.tickets).toEqual([]);
    events.push(line("A1", 2, 3));
    await h.k.dispatch(h.snapshot());
    await h.k.dispatch(h.snapshot({ tickets: [] }));
    expect(h.tickets.map((t) => [t._id, t.items.map((i) => [i.name, i.quantity])])).toEqual([
      ["kitchen-ticket:pos-A1@Mutfak", [["Adana", 2]]],
      ["kitchen-ticket:pos-A1@Bar", [["Ayran", 1]]],
    ]);
    expect(h.tickets[0]).toMatchObject({ note: "EK SIPARIS", owner: "Ali", terminalId: "T-1", tableName: "Masa 1" });
    expect(h.written.map((e) => e._id)).toEqual(["kitchen-event:kitchen-ticket:pos-A1@Mutfak:DISPATCHED:1", "kitchen-event:kitchen-ticket:pos-A1@Bar:DISPATCHED:1"]);
  });

  it("without printer names one ticket without printer", async () => {
    const h = harness([line("B2", 0, 2), line("B2", 1, 2, "p-drink")], { printers: [] });
    await h.k.dispatch(h.snapshot());
    expect(h.tickets.map((t) => [t._id, t.printer])).toEqual([["kitchen-ticket:pos-B2", undefined]]);
    expect(h.written.map((e) => e._id)).toEqual(["kitchen-event:kitchen-ticket:pos-B2:DISPATCHED:1"]);
  });

  it("a ticket another register wrote first (conflict) counts as written and is left to that register to dispatch", async () => {
    const h = harness([line("B3", 0, 1)], { printers: [] });
    vi.mocked(h.d.putTicket).mockRejectedValueOnce(Object.assign(new Error("Document update conflict"), { status: 409 }));
    await h.k.dispatch(h.snapshot());
    await h.k.dispatch(h.snapshot());
    expect(vi.mocked(h.d.putTicket)).toHaveBeenCalledTimes(1);
    expect(vi.mocked(h.d.printTicket)).not.toHaveBeenCalled();
    expect(h.written).toEqual([]);
  });

  it("takes on a first attempt left from before it started and any resend, never another register's fresh ticket", async () => {
    const h = harness([line("R1", 0, 1)]);
    const stored = (id: string, placedAt: string) => ({ _id: `kitchen-ticket:${id}@Mutfak`, checkId: "c1", tableName: "Masa 1", source: "POS", owner: "Ali", items: [{ lineId: "l", name: "Adana", quantity: 1 }], printer: "Mutfak", placedAt }) as never;
    const tickets = [stored("pos-R1", "2026-12-19T11:59:00.000Z"), stored("pos-R2", "2026-12-19T12:00:01.000Z"), stored("pos-R3", "2026-12-19T12:00:02.000Z")];
    const events = [
      { ticketId: "kitchen-ticket:pos-R3@Mutfak", status: "DISPATCH_FAILED", attempt: 1 },
      { ticketId: "kitchen-ticket:pos-R3@Mutfak", status: "RESEND_REQUESTED", attempt: 1 },
    ] as never;
    await h.k.dispatch(h.snapshot({ tickets, events }));
    expect(h.written.map((e) => e._id)).toEqual(["kitchen-event:kitchen-ticket:pos-R1@Mutfak:DISPATCHED:1", "kitchen-event:kitchen-ticket:pos-R3@Mutfak:DISPATCHED:2"]);
  });

  it("a group that failed to write forgets its key, so the next run writes it", async () => {
    const h = harness([line("C3", 0, 1)]);
    vi.mocked(h.d.putTicket).mockRejectedValueOnce(new Error("disk"));
    await h.k.dispatch(h.snapshot());
    expect(h.tickets).toEqual([]);
    await h.k.dispatch(h.snapshot());
    expect(h.tickets.map((t) => t._id)).toEqual(["kitchen-ticket:pos-C3@Mutfak"]);
  });

  it("an unread print automation fails the run and retries it, never dispatching without a slip", async () => {
    let readable = false;
    const h = harness([line("D4", 0, 1)], { automation: async () => (readable ? true : Promise.reject(new Error("okunamadı"))) });
    await h.k.dispatch(h.snapshot());
    expect([h.tickets, h.written, h.warnings]).toEqual([[], [], ["Mutfağa iletim turu tamamlanamadı"]]);
    readable = true;
    h.retries[0]!();
    await vi.waitFor(() => expect(h.written.map((e) => e.status)).toEqual(["DISPATCHED"]));
    expect(h.d.printTicket).toHaveBeenCalledTimes(1);
  });

  it("a print failure writes DISPATCH_FAILED with the detail; a resend asks for the same attempt", async () => {
    const h = harness([line("E5", 0, 1)]);
    vi.mocked(h.d.printTicket).mockRejectedValueOnce(new Error("yazıcı adresi geçersiz"));
    await h.k.dispatch(h.snapshot());
    expect(h.written[0]).toMatchObject({ status: "DISPATCH_FAILED", attempt: 1, detail: "yazıcı adresi geçersiz" });
    expect(await h.k.requestResend([{ ticketId: "kitchen-ticket:pos-E5@Mutfak", checkId: "c1", attempt: 1 }])).toEqual({ ok: true, message: "Sipariş fişi ana kasaya yeniden gönderildi." });
    expect(h.written[1]?._id).toBe("kitchen-event:kitchen-ticket:pos-E5@Mutfak:RESEND_REQUESTED:1");
    expect(await h.k.requestResend([])).toEqual({ ok: false, message: "Yeniden gönderilecek sipariş fişi yok." });
  });

  it("writes a QR order's ticket only once the check holds every item's line", async () => {
    const h = harness([]);
    const order = { _id: "o-1", status: "APPROVED", checkId: "c1", participantId: "p", items: [{ lineId: "q-1", productId: "p-food", name: "Köfte", quantity: 1 }, { lineId: "q-2", productId: "p-food", name: "Köfte", quantity: 1 }] };
    const withLines = (ids: string[]) => [{ ...check([]), lines: ids.map((lineId) => ({ lineId })) } as unknown as CheckProjection];
    await h.k.dispatch(h.snapshot({ orders: [order], projections: withLines(["q-1"]) }));
    expect(h.tickets).toEqual([]);
    await h.k.dispatch(h.snapshot({ orders: [order], projections: withLines(["q-1", "q-2"]) }));
    expect(h.tickets.map((t) => [t._id, t.source, t.items[0]?.quantity])).toEqual([["kitchen-ticket:order-o-1@Mutfak", "QR", 2]]);
  });
});
