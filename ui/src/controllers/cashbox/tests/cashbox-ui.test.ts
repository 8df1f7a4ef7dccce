import { describe, expect, it } from "vitest";
import { summarizeEntries, type CashboxEntry } from "../../../domain/cashbox/cashbox";
import { Observable } from "../../../shared/observable";
import { CashboxUi, CASHBOX_UI_TEXTS } from "..";

function ui(gate: { executed: boolean; actor?: { name?: string } | null; message?: string }) {
  const notes: string[] = [];
  const reversals: { id: string; user: string; reason?: string }[] = [];
  let loads = 0;
  const c = new CashboxUi({
    entries: new Observable([]),
    cashbox: {
      getSummary: async () => (loads++, { incomesKurus: 0, outcomesKurus: 0, todaySalesKurus: 0, netCashKurus: 0 }),
      summarizeEntries: async (list) => summarizeEntries(list, 0),
      addEntry: async () => undefined,
      reverseEntry: async (id, o) => void reversals.push({ id, ...o }),
    },
    gate: {
      requirePerm: async (_a, proceed) => {
        if (!gate.executed) return { executed: false, message: gate.message ?? "" };
        await proceed(gate.actor ?? null);
        return { executed: true };
      },
    },
    kickDrawer: async () => "Kasa çekmecesi açma komutu gönderildi.",
    notify: (t) => void notes.push(t),
    describe: String,
  });
  return { c, notes, reversals, loads: () => loads };
}

describe("cashbox controller", () => {
  it("a reversal runs as the approving staff member (else Kasiyer) and reloads; a refusal is the gate's text or the fallback", async () => {
    const a = ui({ executed: true, actor: { name: "Ayşe" } });
    expect(await a.c.reverseCashboxEntry("e1", "yanlış")).toBe(true);
    expect(a.reversals).toEqual([{ id: "e1", user: "Ayşe", reason: "yanlış" }]);
    expect(a.notes).toEqual([CASHBOX_UI_TEXTS.reversed]);
    expect(a.loads()).toBe(1);
    const b = ui({ executed: true, actor: null });
    await b.c.reverseCashboxEntry("e2");
    expect(b.reversals[0]!.user).toBe("Kasiyer");
    for (const [message, note] of [["Yetkiniz yok.", "Yetkiniz yok."], ["", CASHBOX_UI_TEXTS.notAuthorized]]) {
      const d = ui({ executed: false, message });
      expect(await d.c.reverseCashboxEntry("e3")).toBe(false);
      expect(d.notes).toEqual([note]);
      expect(d.reversals).toEqual([]);
    }
  });

  it("an added entry is noted with its cash amount", async () => {
    const a = ui({ executed: true });
    await a.c.addCashboxEntry({ type: "Gider", description: " Ekmek ", cashKurus: 1250, cardKurus: 0, couponKurus: 0, user: "Ali" });
    expect(a.notes).toEqual(["Kasaya Gider eklendi: Ekmek (12,50 TL)."]);
  });
});

describe("cashbox totals", () => {
  const entry = (id: string, type: string, cashKurus: number, timestamp: number): CashboxEntry =>
    ({ _id: id, type, description: id, timestamp, cashKurus, cardKurus: 0, couponKurus: 0, user: "Ali" });

  it("an entry another register writes renews the totals, not only the list; an older load answering late is dropped", async () => {
    const entries = new Observable<readonly CashboxEntry[]>([entry("a", "Gelir", 1000, 1)]);
    let releaseFirst: () => void = () => undefined;
    const c = new CashboxUi({
      entries,
      cashbox: {
        // The screen's opening load is slow and answers with what it read before the other register's entry.
        getSummary: () => new Promise((resolve) => (releaseFirst = () => resolve(summarizeEntries([entry("a", "Gelir", 1000, 1)], 500)))),
        summarizeEntries: async (list) => summarizeEntries(list, 500),
        addEntry: async () => undefined,
        reverseEntry: async () => undefined,
      },
      gate: { requirePerm: async () => ({ executed: true }) },
      kickDrawer: async () => "",
      notify: () => undefined,
      describe: String,
    });
    // Before the screen loads, the list follows and the totals stay as they are.
    entries.set([entry("a", "Gelir", 1000, 1), entry("b", "Gider", 300, 2)]);
    expect(c.cashboxSummary.get().outcomesKurus).toBe(0);
    const opening = c.loadCashbox();
    entries.set([entry("a", "Gelir", 1000, 1), entry("b", "Gider", 300, 2), entry("c", "Gider", 200, 3)]);
    await new Promise((r) => setTimeout(r, 0));
    releaseFirst();
    await opening;
    expect(c.cashboxEntries.get().map((e) => e._id)).toEqual(["c", "b", "a"]);
    expect(c.cashboxSummary.get()).toEqual({ incomesKurus: 1000, outcomesKurus: 500, todaySalesKurus: 500, netCashKurus: 1000 });
  });
});
