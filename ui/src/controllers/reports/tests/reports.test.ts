import { describe, expect, it, vi } from "vitest";
import type { CheckProjection, ProjectedLine, ProjectedPayment } from "../../../domain/check/projection-types";
import {
  activityPoints, canceledRows, cashboxSummary, checkDetail, counterChart, counterDetailRows, counterRows, COUNTER_CONFIGS, dailyFigures,
  filterByPayment, listTotal, notificationRows, ReopenRequest, ReportsUi, REPORTS_UI_TEXTS, SectionTabs, sortIntoTabs, stockState, storeSeries,
  type CounterReport,
} from "..";

const pay = (method: string, amountKurus: number, extra: Partial<ProjectedPayment> = {}): ProjectedPayment =>
  ({ paymentId: `p-${method}-${amountKurus}`, method, amountKurus, discountKurus: 0, reversed: false, sourceEventId: "e", ...extra });
const line = (unit: number, q: number, extra: Partial<ProjectedLine> = {}): ProjectedLine =>
  ({ lineId: "l", productId: "prod", productNameSnapshot: "Çay", unitPriceKurus: unit, quantity: q, taxRate: 10, voidedQuantity: 0, giftedQuantity: 0, activeQuantity: q, extras: [], sourceEventId: "e", ...extra });
const check = (id: string, extra: Partial<CheckProjection> = {}): CheckProjection => ({
  checkId: id, tableId: "t-1", checkNo: "1", ownerId: null, customerName: null, customerId: null, channel: null, marketplaceOrderId: null,
  businessDayId: "bd-1", status: "closed", lines: [], payments: [], subtotalKurus: 0, paymentTotalKurus: 0, remainingKurus: 0,
  giftTotalKurus: 0, discountTotalKurus: 0, lastEventAt: "2026-01-05T10:00:00.000Z", appliedEventIds: [], anomalyCodes: [], ...extra,
});
const tables = [{ _id: "t-1", name: "Masa 1" }, { _id: "t-fast", name: "Hızlı Satış" }, { _id: "t-pkg", name: "Paket Servis" }];

describe("daily figures to the kuruş", () => {
  it("no open day (no projections): every figure 0", () => {
    expect(dailyFigures([])).toEqual({ totals: { cash: 0, card: 0, coupon: 0, gift: 0, marketplace: 0 }, discount: 0, voidedAndGifted: 0, open: 0, closed: 0, grand: 0 });
  });

  it("a payment reversed later counts in no total and no discount; unknown methods are left out", () => {
    const f = dailyFigures([
      check("a", { subtotalKurus: 1000, payments: [pay("cash", 600, { discountKurus: 50 }), pay("card", 400, { reversed: true, discountKurus: 70 }), pay("voucher", 99)] }),
      check("b", { status: "open", subtotalKurus: 333, lines: [line(333, 3, { voidedQuantity: 1, giftedQuantity: 1, activeQuantity: 1 })] }),
    ]);
    expect(f).toEqual({ totals: { cash: 600, card: 0, coupon: 0, gift: 0, marketplace: 0 }, discount: 50, voidedAndGifted: 666, open: 333, closed: 1000, grand: 1333 });
  });

  it("weekly bars are Monday first from the stored counters; a missing store report is a flat zero series", () => {
    const reports: CounterReport[] = [{ _id: "r1", connection_id: "Nakit", weekly_kurus: [7, 1, 2, 3, 4, 5, 6], monthly_kurus: [1] }];
    const weekly = storeSeries(reports, "weekly");
    expect(weekly.map((s) => s.label)).toEqual(["Nakit", "Kart", "Kupon", "İkram", "Pazaryeri"]);
    expect(weekly[0]!.data).toEqual([1, 2, 3, 4, 5, 6, 7]);
    expect(weekly[2]!.data).toEqual([0, 0, 0, 0, 0, 0, 0]);
    expect(storeSeries(reports, "monthly")[0]!.data).toEqual([1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]);
  });

  it("an activity report of 20 points draws the last 12, missing cells 0", () => {
    const times = Array.from({ length: 20 }, (_x, i) => `${i}:00`);
    const points = activityPoints({ activity_time: times, activity: [1, 2], activity_count: Array(20).fill(50) });
    expect(points).toHaveLength(12);
    expect(points[0]).toEqual({ time: "8:00", average: 0, fill: 50 });
  });

  it("eleven cashbox entries show ten rows and the count; categories by id", () => {
    const entries = Array.from({ length: 11 }, (_x, i) => ({ _id: `c${i}`, type: i === 0 ? "Gider" : "Gelir", cashKurus: 100, cardKurus: 10, category: i === 0 ? "x" : i === 1 ? "cat" : null }));
    const s = cashboxSummary(entries, [{ _id: "cat", name: "Kira" }]);
    expect([s.rows.length, s.more, s.income, s.expense, s.net]).toEqual([10, "(son 10 / 11)", 1100, 110, 990]);
    expect(s.rows.slice(0, 3).map((r) => r.category)).toEqual(["Bilinmiyor", "Kira", "—"]);
  });

  it("the stock filter of the log is always empty", () => {
    const rows = [{ id: "1", occurredAt: "t", actorId: "a", eventType: "ticket_opened", description: "d" }];
    expect(notificationRows(rows, "stock").rows).toEqual([]);
    expect(notificationRows(rows, "checks").rows).toHaveLength(1);
  });
});

describe("checks by kind", () => {
  const split = check("split", { subtotalKurus: 1000, payments: [pay("cash", 500), pay("card", 500)], lastEventAt: "2026-01-05T11:00:00.000Z" });
  const gift = check("gift", { subtotalKurus: 700, payments: [pay("gift", 700)], lastEventAt: "2026-01-05T09:00:00.000Z" });
  const cash = check("cash", { subtotalKurus: 300, payments: [pay("cash", 300), pay("card", 200, { reversed: true })] });
  const pkg = check("pkg", { tableId: "t-pkg", subtotalKurus: 900, payments: [pay("cash", 900)] });

  it("a split check is 'Parçalı' and passes only that filter; a gift is listed but not totalled; takeaway only on delivery", () => {
    const tabs = sortIntoTabs([gift, split, cash, pkg], tables);
    expect(tabs.normal.map((r) => [r.projection.checkId, r.payment])).toEqual([["split", "Parçalı"], ["cash", "Nakit"], ["gift", "İkram"]]);
    expect(tabs.delivery.map((r) => r.projection.checkId)).toEqual(["pkg"]);
    expect(tabs.fast).toEqual([]);
    expect(filterByPayment(tabs.normal, "Parçalı").map((r) => r.projection.checkId)).toEqual(["split"]);
    expect(filterByPayment(tabs.normal, "Nakit").map((r) => r.projection.checkId)).toEqual(["cash"]);
    expect(listTotal(tabs.normal)).toBe(1300);
    expect(tabs.normal[0]!.methods).toBe("Nakit + Kart");
  });

  it("the search matches table labels without case; unknown and missing tables have their labels", () => {
    const lost = check("lost", { tableId: "t-gone" });
    const none = check("none", { tableId: null });
    expect(sortIntoTabs([split, lost, none], tables, "MASA").normal.map((r) => r.table)).toEqual(["Masa 1"]);
    expect(sortIntoTabs([lost, none], tables).normal.map((r) => r.table).sort()).toEqual(["Bilinmeyen", "t-gone"]);
  });

  it("voided and gifted lines: one row each, a line with both gives two", () => {
    const p = check("c", { lines: [line(250, 4, { voidedQuantity: 1, giftedQuantity: 2, activeQuantity: 1 })] });
    expect(canceledRows([p], tables)).toEqual([
      { table: "Masa 1", product: "Çay", quantity: 1, kind: "İptal", amount: 250 },
      { table: "Masa 1", product: "Çay", quantity: 2, kind: "İkram", amount: 500 },
    ]);
    expect(canceledRows([p], tables, "masa 1 çay")).toHaveLength(2);
    expect(canceledRows([p], tables, "kahve")).toEqual([]);
  });

  it("the detail numbers lines among all lines and offers reopen only when closed", () => {
    const p = check("d", { lines: [line(100, 1, { activeQuantity: 0, voidedQuantity: 1 }), line(200, 2, { note: "şekersiz" })], payments: [pay("cash", 300, { discountKurus: 100 }), pay("card", 100)] });
    const d = checkDetail(p, tables);
    expect(d.lines).toEqual([{ no: 2, name: "Çay (şekersiz)", quantity: 2, amount: 400 }]);
    expect(d.bars).toEqual([{ label: "Nakit", amount: 400 }, { label: "Kart", amount: 100 }]);
    expect(checkDetail({ ...p, status: "open" }, tables).reopenable).toBe(false);
  });

  it("a reopen reason of only spaces is not sent; a sent one is trimmed; a failure stays in the dialog", async () => {
    const reopen = vi.fn().mockResolvedValueOnce({ ok: false, message: "Hesap artık bulunamıyor — yeniden açma iptal edildi." }).mockResolvedValueOnce({ ok: true });
    const log = vi.fn();
    const r = new ReopenRequest("c-1", reopen, log);
    r.reason = "   ";
    expect(await r.submit()).toBe(false);
    expect(reopen).not.toHaveBeenCalled();
    r.reason = "  yanlışlıkla kapandı ";
    expect(await r.submit()).toBe(false);
    expect(r.error).toBe("Hesap artık bulunamıyor — yeniden açma iptal edildi.");
    expect(log).toHaveBeenCalledWith("Hesap yeniden açılamadı", expect.anything());
    expect(await r.submit()).toBe(true);
    expect(reopen).toHaveBeenLastCalledWith("c-1", "yanlışlıkla kapandı");
  });
});

describe("counter view", () => {
  const products: CounterReport[] = Array.from({ length: 7 }, (_x, i) => ({ _id: `r${i}`, connection_id: `p${i}`, description: `Ürün ${i}`, amountKurus: (i + 1) * 100, count: 10 - i }));

  it("without weekly data: a totals chart of the top five by amount, and 'Adet' keeps the same five", () => {
    const byAmount = counterChart(products, COUNTER_CONFIGS.products, "amount")!;
    const byCount = counterChart(products, COUNTER_CONFIGS.products, "count")!;
    expect(byAmount.labels).toEqual(["Ürün 6", "Ürün 5", "Ürün 4", "Ürün 3", "Ürün 2"]);
    expect(byCount.labels).toEqual(byAmount.labels);
    expect(byCount.series[0]).toMatchObject({ label: "Adet", data: [4, 5, 6, 7, 8] });
    expect(counterChart([], COUNTER_CONFIGS.products, "amount")).toBeNull();
  });

  it("with weekly data one Monday-first series per top report; the daily period takes today's cell (Sunday = 0)", () => {
    const weekly: CounterReport[] = [{ _id: "a", connection_id: "t-1", description: "Masa 1", weekly_kurus: [900, 100, 0, 0, 0, 0, 0], weekly_count: [3, 1, 0, 0, 0, 0, 0], amountKurus: 1000, count: 4 }];
    expect(counterChart(weekly, COUNTER_CONFIGS.tables, "amount")!.series[0]!.data).toEqual([100, 0, 0, 0, 0, 0, 900]);
    expect(counterRows(weekly, COUNTER_CONFIGS.tables, "daily", 0)[0]).toMatchObject({ count: 3, amount: 900 });
    expect(counterRows(weekly, COUNTER_CONFIGS.tables, "weekly", 0)[0]).toMatchObject({ count: 4, amount: 1000 });
  });

  it("the detail's rows by section: a found table's capacity, a staff member's duty when given, then count and amount", () => {
    const rows = (config: keyof typeof COUNTER_CONFIGS, r: CounterReport, tables = [{ _id: "t-1", name: "Masa 1", capacity: 4 }]) =>
      counterDetailRows(r, COUNTER_CONFIGS[config], tables).map((x) => `${x.label} ${x.value}`.replace(/\u00a0/g, " "));
    const report = (connection_id: string, description: string): CounterReport => ({ _id: "r", connection_id, description, count: 3, amountKurus: 12_345 });
    expect(rows("tables", report("t-1", "Masa 1"))).toEqual(["Masa Kapasitesi: 4 Kişilik", "Toplam Açılan Hesap: 3 Adet", "Toplam Hasılat: 123,45 TL"]);
    expect(rows("tables", report("t-gone", "Masa 9"))).toEqual(["Toplam Açılan Hesap: 3 Adet", "Toplam Hasılat: 123,45 TL"]);
    expect(rows("users", report("ali", "Garson"))).toEqual(["Görevi: Garson", "Toplam Sipariş: 3 Adet", "Toplam Yapılan Satış: 123,45 TL"]);
    expect(rows("users", report("ali", ""))).toEqual(["Toplam Sipariş: 3 Adet", "Toplam Yapılan Satış: 123,45 TL"]);
    expect(rows("products", report("p1", "Çay"))).toEqual(["Satılan Adet: 3 Adet", "Toplam Gelir: 123,45 TL"]);
  });

  it("a staff report with an empty description is named by its id", () => {
    expect(counterRows([{ _id: "u", connection_id: "Ayşe", description: "", count: 2 }], COUNTER_CONFIGS.users, "general", 1)[0]!.name).toBe("Ayşe");
  });

  it.each([
    [{ _id: "s", name: "Un", total: 0, left_total: 5, warning_limit: 1 }, "Kritik Seviye", 0],
    [{ _id: "s", name: "Un", total: 0, left_total: 0, warning_limit: 1 }, "Tükendi!", 0],
    [{ _id: "s", name: "Un", total: 10, left_total: 8, warning_limit: 1 }, "Normal", 80],
    [{ _id: "s", name: "Un", total: 10, left_total: 15, warning_limit: 1 }, "Normal", 100],
  ])("stock %o → %s", (card, badge, fill) => {
    expect(stockState(card)).toMatchObject({ badge, fill });
  });

  it("each section keeps its own sub-tab", () => {
    const t = new SectionTabs();
    t.choose(2, "list");
    t.choose(3, "chart");
    expect([t.of(2), t.of(3), t.of(null)]).toEqual(["list", "chart", "daily"]);
    t.choose(2, "nonsense");
    expect(t.of(2)).toBe("list");
  });
});

describe("reports controller", () => {
  it("loads the counters of four kinds, the activity, the feed and the cash box together; an older load answering late is dropped; a failure is the note", async () => {
    const answers: ((v: CounterReport[]) => void)[] = [];
    const notes: string[] = [];
    let fail = false;
    const ui = new ReportsUi({
      reports: {
        listReports: (type) => (type === "Product" ? new Promise((r) => answers.push(r)) : Promise.resolve([{ _id: `report:${type}`, connection_id: type }])),
        getActivity: async () => (fail ? Promise.reject(new Error("okunamadı")) : { activity_time: ["12:06"] }),
      },
      narration: { latest: async (limit) => [{ id: `e${limit}`, occurredAt: "t", actorId: "Ali", eventType: "ticket_opened", description: "Ali: yeni hesap açıldı." }] },
      cashbox: { listEntries: async () => [{ _id: "c1", type: "Gider", cashKurus: 100 }] },
      notify: (t) => void notes.push(t),
      describe: (e) => (e as Error).message,
      log: { warn: () => undefined },
    });
    const first = ui.loadReports();
    const second = ui.loadReports();
    await new Promise((r) => setTimeout(r, 0));
    answers[1]!([{ _id: "new", connection_id: "p1" }]);
    await second;
    answers[0]!([{ _id: "old", connection_id: "p1" }]);
    await first;
    expect(ui.productReports.get().map((r) => r._id)).toEqual(["new"]);
    expect([ui.storeReports.get()[0]?._id, ui.userReports.get()[0]?._id, ui.tableReports.get()[0]?._id]).toEqual(["report:Store", "report:User", "report:Table"]);
    expect(ui.recentCheckEvents.get().map((e) => e.id)).toEqual(["e50"]);
    expect(ui.activityReport.get()).toEqual({ activity_time: ["12:06"] });
    expect(ui.cashboxEntries.get()).toHaveLength(1);
    fail = true;
    const third = ui.loadReports();
    await new Promise((r) => setTimeout(r, 0));
    answers[2]!([]);
    await third;
    expect(notes).toEqual([REPORTS_UI_TEXTS.loadFailed("okunamadı")]);
    expect(ui.productReports.get().map((r) => r._id)).toEqual(["new"]);
  });
});
