import { describe, expect, it, vi } from "vitest";
import type { CheckProjection } from "../../../domain/check/projection-types";
import { Observable } from "../../../shared/observable";
import { ConsistencySnapshot, DashboardUi, DASHBOARD_TEXTS, openRequests, paymentIntentDoc, paymentsNewestFirst, qrOrderDoc, staffNotificationDoc, waitingQrOrders, type DashboardData, type DashboardDoc } from "..";

const check = (checkId: string, tableId: string, extra: Partial<CheckProjection> = {}) => ({ checkId, tableId, status: "open", businessDayId: null, ...extra }) as CheckProjection;

function dashboard(o: { tables?: DashboardDoc[]; projections?: CheckProjection[]; qrOrders?: DashboardDoc[]; products?: DashboardDoc[]; intents?: DashboardDoc[]; save?: () => Promise<{ id: string } | null> } = {}) {
  const ticks: (() => void)[] = [];
  let now = Date.parse("2026-12-25T10:00:00Z");
  const data: DashboardData = {
    projections: new Observable<readonly CheckProjection[]>(o.projections ?? []),
    qrOrders: new Observable((o.qrOrders ?? []).map(qrOrderDoc)),
    intents: new Observable((o.intents ?? []).map(paymentIntentDoc)),
    notifications: new Observable([]),
    marketplace: new Observable([]),
    tables: new Observable<readonly DashboardDoc[]>(o.tables ?? []),
    products: new Observable((o.products ?? []).map((d) => ({ _id: d._id, priceKurus: d.priceKurus as number }))),
    openDayId: () => null,
    issues: new Observable([]),
    consistency: new ConsistencySnapshot({ after: () => () => undefined }),
    nowMs: () => now,
    printCheck: () => undefined,
  };
  const entry = { openTable: vi.fn(async () => undefined), openCheck: vi.fn(async () => undefined), openNewCheck: vi.fn(async () => undefined) };
  const customers = { list: new Observable([{ _id: "c1", name: "Murat", surname: "Kaya", phone_number: "05321234567" }]), save: vi.fn(o.save ?? (async () => ({ id: "new" }))) };
  const ui = new DashboardUi({ data, customers, entry, timers: { every: (fn) => (ticks.push(fn), () => undefined) } });
  const close = ui.attach();
  return { ui, data, entry, customers, close, tick: (ms: number) => ((now += ms), ticks.forEach((f) => f())) };
}

describe("dashboard lists", () => {
  it("orders waiting for the register come oldest first; payments come last changed first; requests split by kind", () => {
    const orders = [
      { _id: "a", status: "WAITING", timestamp: 30 },
      { _id: "b", status: "APPROVED", timestamp: 10 },
      { _id: "c", status: "READY", timestamp: 20 },
      { _id: "d", status: "WAITING" },
    ].map(qrOrderDoc);
    expect(waitingQrOrders(orders).map((x) => x._id)).toEqual(["d", "c", "a"]);
    const intents = [{ _id: "x", updatedAt: "2026-12-25T09:00:00Z" }, { _id: "y", updatedAt: "2026-12-25T11:00:00Z" }, { _id: "z", updatedAt: "2026-12-25T10:00:00Z" }].map(paymentIntentDoc);
    expect(paymentsNewestFirst(intents).map((x) => x._id)).toEqual(["y", "z", "x"]);
    const notes = [
      { _id: "1", kind: "WAITER_CALL", status: "OPEN" },
      { _id: "2", kind: "WAITER_CALL", status: "RESOLVED" },
      { _id: "3", kind: "CANCELLATION_REQUEST", status: "OPEN" },
      { _id: "4", kind: "PAYMENT_REVERSED", status: "OPEN" },
    ].map(staffNotificationDoc);
    const r = openRequests(notes);
    expect([r.calls, r.cancels, r.reversed].map((l) => l.map((n) => n._id))).toEqual([["1"], ["3"], ["4"]]);
  });

  it("a card names its check's table (or the id, or 'Bilinmeyen'), totals the guest's lines and flags a price the menu differs on", () => {
    const { ui } = dashboard({
      tables: [{ _id: "t1", name: "Bahçe 1" }],
      projections: [check("k1", "t1"), check("k2", "gone")],
      products: [{ _id: "p1", priceKurus: 5_000 }],
      qrOrders: [
        { _id: "o1", status: "WAITING", checkId: "k1", user: { name: "Ali" }, items: [{ lineId: "l1", productId: "p1", name: "Çay", priceKurus: 4_000, quantity: 2 }] },
        { _id: "o2", status: "WAITING", checkId: "k2" },
        { _id: "o3", status: "READY", checkId: "nowhere" },
      ],
    });
    const cards = ui.view.get().qrOrders;
    expect(cards.map((c) => [c.table, c.guest, c.totalKurus])).toEqual([["Bahçe 1", "Ali", 8_000], ["gone", "", 0], ["Bilinmeyen", "", 0]]);
    expect(cards[0]!.lines[0]!.mismatch).toEqual({ extras: [], cataloguePriceKurus: 5_000 });
    expect(ui.view.get().checks.map((c) => [c.label, c.table?._id ?? null])).toEqual([["Bahçe 1", "t1"], ["gone", null]]);
    expect(ui.view.get().counts.siparisler).toBe(3);
  });

  it("a payment turns late on the clock's tick, and the view stops following once the screen closes", () => {
    const d = dashboard({ intents: [{ _id: "i1", status: "PROCESSING", updatedAt: "2026-12-25T10:00:00Z", amountKurus: 1_500 }] });
    expect(d.ui.view.get().payments[0]!.late).toBe(false);
    d.tick(180_001);
    expect(d.ui.view.get().payments[0]).toMatchObject({ late: true, status: { label: "İşleniyor", tone: "blue" } });
    d.close();
    (d.data.qrOrders as Observable<ReturnType<typeof qrOrderDoc>[]>).set([qrOrderDoc({ _id: "late", status: "WAITING" })]);
    expect(d.ui.view.get().qrOrders).toEqual([]);
  });
});

describe("dashboard quick check and takeaway", () => {
  it("without the fast-sale or takeaway table it says so and opens nothing", () => {
    const d = dashboard();
    d.ui.openQuick();
    expect(d.ui.view.get()).toMatchObject({ quick: null, notice: DASHBOARD_TEXTS.fastSaleMissing });
    d.ui.openTakeaway();
    expect(d.ui.view.get().notice).toBe(DASHBOARD_TEXTS.takeawayMissing);
    expect(d.entry.openTable).not.toHaveBeenCalled();
  });

  it("a picked customer is let go once the name is edited away; a failed save keeps the dialog with the name", async () => {
    const d = dashboard({ tables: [{ _id: "fs", name: "Hızlı Satış" }], save: async () => null });
    d.ui.openQuick();
    d.ui.typeQuickName("mur");
    const [s] = d.ui.view.get().quick!.suggestions;
    expect(s).toEqual({ id: "c1", fullName: "Murat Kaya", phoneHint: "…4567" });
    d.ui.pickCustomer(s!);
    expect(d.ui.view.get().quick).toMatchObject({ picked: s, suggestions: [], noMatch: false });
    d.ui.typeQuickName("Murat Kay");
    expect(d.ui.view.get().quick!.picked).toBeNull();
    d.ui.typeQuickName("Zeynep Ak");
    expect(d.ui.view.get().quick).toMatchObject({ noMatch: true, typed: true });
    await d.ui.openQuickCheck(true);
    expect(d.customers.save).toHaveBeenCalledWith({ name: "Zeynep", surname: "Ak", phone_number: "", address: "" });
    expect(d.ui.view.get().quick).toMatchObject({ name: "Zeynep Ak", saving: false });
    expect(d.entry.openNewCheck).not.toHaveBeenCalled();
  });

  it("opens the check for the picked customer, or the saved one, and takeaway goes to a free takeaway table", async () => {
    const d = dashboard({ tables: [{ _id: "fs", name: "Hızlı Satış" }, { _id: "p1", name: "Paket Servis" }, { _id: "p2", name: "Paket Servis" }], projections: [check("k", "p1")] });
    d.ui.openQuick();
    d.ui.typeQuickName("Murat");
    d.ui.pickCustomer(d.ui.view.get().quick!.suggestions[0]!);
    await d.ui.openQuickCheck(true);
    expect(d.customers.save).not.toHaveBeenCalled();
    d.ui.openQuick();
    d.ui.typeQuickName("  Ayşe ");
    await d.ui.openQuickCheck(true);
    expect(d.entry.openNewCheck.mock.calls).toEqual([
      [{ _id: "fs", name: "Hızlı Satış" }, { name: "Murat Kaya", id: "c1" }],
      [{ _id: "fs", name: "Hızlı Satış" }, { name: "Ayşe", id: "new" }],
    ]);
    expect(d.ui.view.get().quick).toBeNull();
    d.ui.openTakeaway();
    expect(d.entry.openTable).toHaveBeenCalledWith({ _id: "p2", name: "Paket Servis" });
  });
});
