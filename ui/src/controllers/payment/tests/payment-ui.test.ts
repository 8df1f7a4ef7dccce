import { describe, expect, it, vi } from "vitest";
import type { CheckProjection } from "../../../domain/check/projection-types";
import { Observable } from "../../../shared/observable";
import { PaymentUi, type PaymentUiDeps, type QrIntent } from "../payment-ui";

const check = (over: Partial<CheckProjection> = {}) =>
  ({ checkId: "c1", tableId: "t1", checkNo: "T-1", ownerId: "Ali", status: "open", lines: [], payments: [], subtotalKurus: 10000, remainingKurus: 10000, ...over }) as CheckProjection;

function harness(o: { allow?: boolean; intents?: QrIntent[] } = {}) {
  const projections = new Observable<readonly CheckProjection[]>([check()]);
  const notes: string[] = [];
  const views: string[] = [];
  const rights: string[][] = [];
  let n = 0;
  let now = Date.parse("2026-12-19T12:00:00Z");
  const d: PaymentUiDeps = {
    gate: {
      requireGate: async (req, proceed) => {
        rights.push(req.map((r) => r.value));
        if (o.allow === false) return { executed: false, message: "" };
        await proceed({ id: "u1", name: "Ayşe" });
        return { executed: true };
      },
    },
    checkout: {
      recordCheckPayment: vi.fn(async () => ({ ok: false, message: "belirsiz" })),
      closeCheck: vi.fn(async () => ({ ok: true, message: "Hesap #T-1 kapatıldı (100,00 TL)." })),
      discardEmptyCheck: vi.fn(async () => ({ ok: true, message: "" })),
    },
    reversal: { reversePayment: vi.fn(async () => ({ ok: true, message: "geri alındı" })) },
    readCardMode: async () => "record",
    projections,
    projectionById: (id) => projections.get().find((p) => p.checkId === id) ?? null,
    intents: () => o.intents ?? [],
    qrOrders: () => [],
    tableById: (id) => ({ _id: id, name: "Masa 1" }),
    print: { autoPrintPayment: async () => "", autoPrintPartialPayment: async () => " Ara ödeme fişi yazdırıldı." },
    deviceId: "dev-1",
    uuid: () => `uuid-${++n}`,
    nowMs: () => now,
    setView: (v) => views.push(v),
    notify: (t) => notes.push(t),
    refreshDashboard: () => undefined,
    warn: () => undefined,
  };
  const ui = new PaymentUi(d);
  return { ui, d, notes, views, rights, projections, advance: (ms: number) => (now += ms) };
}

describe("payment controller", () => {
  it("a retry after an unclear failure reuses the attempt id; another amount gets a new one; success forgets it", async () => {
    const h = harness();
    await h.ui.open(check());
    await h.ui.recordPayment("cash", 5000, 0);
    await h.ui.recordPayment("cash", 5000, 0);
    await h.ui.recordPayment("cash", 6000, 0, 500);
    const pay = vi.mocked(h.d.checkout.recordCheckPayment);
    expect(pay.mock.calls.map((c) => c[6])).toEqual(["uuid-1", "uuid-1", "uuid-2"]);
    expect(h.ui.attemptOf("pay:c1:cash:6000:0:500")).toBe("uuid-2");
    pay.mockResolvedValueOnce({ ok: true, message: "50,00 TL nakit olarak kaydedildi." });
    await h.ui.recordPayment("cash", 5000, 0);
    expect(h.ui.attemptOf("pay:c1:cash:5000:0:0")).toBeUndefined();
    expect(h.notes.at(-1)).toBe("50,00 TL nakit olarak kaydedildi. Ara ödeme fişi yazdırıldı.");
    expect(pay.mock.calls[0]![5]).toBe("Ayşe");
  });

  it("prints no partial-payment slip (\"KISMI ODEME FISI\") for a payment that settles the check", async () => {
    const h = harness();
    const partial = vi.fn(async () => " Kısmi ödeme fişi yazdırıldı.");
    h.d.print.autoPrintPartialPayment = partial;
    vi.mocked(h.d.checkout.recordCheckPayment).mockResolvedValue({ ok: true, message: "kaydedildi." });
    await h.ui.open(check());
    // Paid in full, with a discount, and with change handed back: nothing remains, no slip.
    for (const [amount, discount] of [[10000, 0], [9000, 1000], [13000, 0]] as const) await h.ui.recordPayment("cash", amount, discount);
    expect(partial).not.toHaveBeenCalled();
    expect(h.notes).toEqual(["kaydedildi.", "kaydedildi.", "kaydedildi."]);
    // A share of the check leaves the rest open: its slip names what remains.
    await h.ui.recordPayment("cash", 4000, 0);
    expect(partial.mock.calls).toEqual([["Masa 1", check(), { method: "cash", amountKurus: 4000 }, 6000]]);
    expect(h.notes.at(-1)).toBe("kaydedildi. Kısmi ödeme fişi yazdırıldı.");
  });

  it.each([
    ["cash", 0, ["payment"]],
    ["cash", 100, ["payment", "discount"]],
    ["gift", 0, ["payment", "giveFree"]],
  ] as const)("a %s payment with discount %i needs %j", async (method, discount, needed) => {
    const h = harness();
    await h.ui.open(check());
    await h.ui.recordPayment(method, 1000, discount);
    expect(h.rights.at(-1)).toEqual(needed);
  });

  it("refuses while the guest pays by card (updated 2 minutes ago), allows after 3 minutes", async () => {
    const updatedAt = "2026-12-19T11:58:00Z";
    const h = harness({ intents: [{ checkId: "c1", status: "PROCESSING", updatedAt, amountKurus: 4000 }] });
    await h.ui.open(check());
    await h.ui.recordPayment("card", 4000, 0);
    expect(h.notes.at(-1)).toMatch(/^Misafir bu hesabı şu an kartla ödüyor \(40,00 TL\)/);
    expect(h.d.checkout.recordCheckPayment).not.toHaveBeenCalled();
    h.advance(60_001);
    await h.ui.recordPayment("card", 4000, 0);
    expect(h.d.checkout.recordCheckPayment).toHaveBeenCalledTimes(1);
  });

  it("a check closed elsewhere leaves with the note, but not while this register closes it", async () => {
    const h = harness();
    await h.ui.open(check());
    vi.mocked(h.d.checkout.closeCheck).mockImplementationOnce(async () => {
      h.projections.set([check({ status: "closed" })]);
      return { ok: true, message: "kapatıldı" };
    });
    await h.ui.close();
    expect(h.notes).toEqual(["kapatıldı"]);
    expect(h.views).toEqual(["payment", "dashboard"]);
    const other = harness();
    await other.ui.open(check());
    other.projections.set([check({ status: "closed" })]);
    expect(other.notes).toEqual(["Bu hesap başka bir terminalde kapatıldı."]);
    expect(other.views.at(-1)).toBe("dashboard");
  });

  it("a refused gate notes each operation's own text", async () => {
    const h = harness({ allow: false });
    await h.ui.recordPayment("cash", 1, 0);
    await h.ui.close();
    await h.ui.reversePayment({ paymentId: "p", method: "cash", amountKurus: 1, discountKurus: 0, reversed: false, sourceEventId: "e" }, "x");
    await h.ui.cleanEmptyQrChecks();
    expect(h.notes).toEqual(["Ödeme yetkilendirilmedi.", "Hesap kapatma yetkilendirilmedi.", "Ödeme geri alma yetkilendirilmedi.", "Temizlik yetkilendirilmedi."]);
  });

  it("cleans empty QR checks with their discard ids and counts the failures", async () => {
    const h = harness();
    const empty = (id: string) => check({ checkId: id, ownerId: "qr-menu", subtotalKurus: 0, remainingKurus: 0 });
    h.projections.set([empty("q1"), empty("q2"), check()]);
    vi.mocked(h.d.checkout.discardEmptyCheck).mockResolvedValueOnce({ ok: false, message: "x" });
    await h.ui.cleanEmptyQrChecks();
    expect(vi.mocked(h.d.checkout.discardEmptyCheck).mock.calls.map((c) => c[3])).toEqual(["discard-q1", "discard-q2"]);
    expect(h.notes.at(-1)).toBe("1 boş QR adisyonu temizlendi, 1 tanesi kapatılamadı.");
  });
});
