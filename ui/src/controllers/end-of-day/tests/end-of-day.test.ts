import { describe, expect, it } from "vitest";
import { Observable } from "../../../shared/observable";
import { BusinessDayUi, EndDayUi, UPLOAD_TEXTS, dayBadge, paymentNoticeRows, tipsLine, zCheckRows, zDateTime, type EndDaySummary, type BusinessDayUiDeps } from "..";
import type { CheckProjection } from "../../../domain/check/projection-types";
import { emptyBusinessDayState } from "../../../domain/business-day/fold";

function dayUi(over: Partial<BusinessDayUiDeps["businessDay"]>, gate: "allow" | "deny" = "allow") {
  const notes: string[] = [];
  const ui = new BusinessDayUi({
    businessDay: { open: async () => ({ ok: true, businessDayId: "d2" }), close: async () => ({ ok: true }), ...over },
    role: () => "primary",
    hasSession: () => true,
    gate: { requirePerm: async (_a, proceed) => (gate === "allow" ? (await proceed({ name: "Ayşe" }), { executed: true }) : { executed: false, message: "Yetkiniz yok." }) },
    reattach: async () => null,
    refreshDashboard: () => undefined,
    notify: (t) => void notes.push(t),
    describe: (e) => String(e),
    log: { warn: () => undefined },
  });
  return { ui, notes };
}

describe("business-day controller", () => {
  it("closes the day in the name of the staff member the gate let through", async () => {
    const by: unknown[] = [];
    const { ui } = dayUi({ close: async (_role, closedBy) => (by.push(closedBy), { ok: true }) });
    await ui.closeBusinessDay();
    expect(by).toEqual(["Ayşe"]);
  });

  it("close then open at once; the warning and a queued upload's text join the note", async () => {
    const { ui, notes } = dayUi({ close: async () => ({ ok: true, warning: "gün sonu özeti yazılamadı", upload: Promise.resolve("queued" as const) }) });
    await ui.closeBusinessDay();
    const note = "İş günü kapatıldı ve arşivlendi — yeni iş günü otomatik açıldı. Uyarı: gün sonu özeti yazılamadı.";
    expect(notes).toEqual([note, `${note} ${UPLOAD_TEXTS.queued}`]);
  });

  it.each([
    ["a refused close", { close: async () => ({ ok: false as const, error: "1 açık adisyon var (#7)" }) }, ["İş günü kapatılamadı: 1 açık adisyon var (#7)"]],
    [
      "a failed re-open",
      { open: async () => ({ ok: false as const, error: "Zaten açık" }) },
      ['İş günü kapatıldı ve arşivlendi, ancak yeni iş günü otomatik açılamadı: Zaten açık — lütfen "İş Günü Aç" ile elle açın.'],
    ],
  ])("%s", async (_n, over, expected) => {
    const { ui, notes } = dayUi(over);
    await ui.closeBusinessDay();
    expect(notes).toEqual(expected);
  });

  it("without the `end` right the gate's message is the note and nothing runs", async () => {
    let closed = false;
    const { ui, notes } = dayUi({ close: async () => ((closed = true), { ok: true }) }, "deny");
    await ui.closeBusinessDay();
    expect(closed).toBe(false);
    expect(notes).toEqual(["Yetkiniz yok."]);
  });
});

describe("end-day controller", () => {
  const summary = (n: number, income = 100): EndDaySummary => ({
    _id: `endday:d${n}`, timestamp: n, data_file: String(1_775_000_000_000 + n), businessDayId: `d${n}`, total_income_kurus: income, card_total_kurus: 0, cash_total_kurus: income, check_count: 1,
  });

  it("lists days with income newest first; the latest detail request wins; offline without local checks shows the notice", async () => {
    const answers = new Map<string, (v: unknown) => void>();
    const ui = new EndDayUi({
      endDays: new Observable([summary(1), summary(3), summary(2, 0)]),
      archive: { read: (name) => new Promise((resolve) => answers.set(name, resolve as (v: unknown) => void)) },
      localChecks: () => [],
      print: async () => "ok",
      notify: () => undefined,
      describe: String,
      log: { warn: () => undefined },
    });
    expect(ui.endDayArchive.get().map((s) => s._id)).toEqual(["endday:d3", "endday:d1"]);
    const first = ui.loadDetail(summary(1));
    const second = ui.loadDetail(summary(3));
    answers.get(summary(3).data_file)!({ kind: "offline" });
    answers.get(summary(1).data_file)!({ kind: "ok", archive: [] });
    await Promise.all([first, second]);
    expect(ui.detail.get()).toMatchObject({ summary: { _id: "endday:d3" }, state: { kind: "offline" }, notice: expect.stringContaining("Offline modda") });
  });

  it("texts: the badge and the history's date", () => {
    expect(dayBadge(emptyBusinessDayState())).toBe("Hiç açılmadı");
    expect(dayBadge({ ...emptyBusinessDayState(), status: "open", openedAt: "2026-04-05T06:07:00.000Z" })).toBe("Açık — 09:07'den beri");
    expect(zDateTime(Date.parse("2026-04-05T06:07:00.000Z"))).toBe("5/4/2026 09:07");
  });
});

describe("a Z report's checks", () => {
  it("number and table (an unknown one 'Bilinmeyen'), the live methods' badges, the time, and only lines that remain", () => {
    const base = { checkNo: "12", tableId: "t-1", subtotalKurus: 4_500, lastEventAt: "2026-04-05T09:07:00.000Z", status: "closed" };
    const line = (name: string, unit: number, active: number, note?: string) =>
      ({ productNameSnapshot: name, unitPriceKurus: unit, activeQuantity: active, ...(note ? { note } : {}) });
    const checks = [
      { ...base, checkId: "a", lines: [line("Çay", 1_500, 3, "demli"), line("Su", 500, 0)],
        payments: [{ method: "cash", reversed: false }, { method: "card", reversed: true }, { method: "voucher", reversed: false }, { method: "cash", reversed: false }] },
      { ...base, checkId: "b", checkNo: null, tableId: "t-gone", lines: [], payments: [], lastEventAt: null },
    ] as unknown as CheckProjection[];
    const [a, b] = zCheckRows(checks, new Map([["t-1", "Masa 1"]]));
    expect(a).toMatchObject({ title: "#12 Masa 1", amountKurus: 4_500, lines: [{ name: "Çay (demli)", quantity: 3, amountKurus: 4_500 }] });
    expect(a!.methods).toEqual([{ label: "Nakit", badge: "bg-success" }, { label: "voucher", badge: "bg-secondary" }]);
    expect(a!.time).toMatch(/^\d\d:07$/);
    expect(b).toMatchObject({ title: "Bilinmeyen", time: "—", methods: [], lines: [] });
  });
});

describe("the Z report's tips line and later online refunds", () => {
  it("reads the tips of the end-day summary, outside the turnover; none without tips", () => {
    expect(tipsLine({ cashKurus: 1500, cardKurus: 250, onlineKurus: 0, entries: [] })).toBe("Bahşişler (ciroya dahil değil) — Nakit 15,00 TL · Kart 2,50 TL · Online 0,00 TL");
    expect(tipsLine(undefined)).toBeNull();
  });

  it("names a chargeback \"Ters ibraz\" and a refund \"İade\", each with its payment, amount and note", () => {
    const rows = paymentNoticeRows([
      { paymentId: "menu-payment-intent:p1", kind: "chargeback", amountKurus: 12000, note: "banka itirazı", recordedAt: "2026-04-02T10:00:00Z" },
      { paymentId: "menu-payment-intent:p2", kind: "refund", amountKurus: 4550, recordedAt: "2026-04-02T11:00:00Z" },
    ]);
    expect(rows.map((r) => [r.kind, r.payment, r.amount, r.note])).toEqual([
      ["Ters ibraz", "menu-payment-intent:p1", "120,00 TL", "banka itirazı"],
      ["İade", "menu-payment-intent:p2", "45,50 TL", ""],
    ]);
    expect(paymentNoticeRows(undefined)).toEqual([]);
  });
});
