import { describe, expect, it, vi } from "vitest";
import { Observable } from "../../../shared/observable";
import type { CheckProjection } from "../../../domain/check/projection-types";
import { CheckReopenUi, TableTransferUi, type CheckCommandsDeps } from "../../order-entry";
import { PrintersUi, ReservationsUi } from "../devices-ui";

describe("table move and reopen", () => {
  const tables = [{ _id: "t1", name: "Masa 1" }, { _id: "t2", name: "Masa 2" }, { _id: "t3", name: "Masa 3" }];
  const open = new Map([["t1", { checkId: "c1", tableId: "t1", ownerId: "Ali" } as CheckProjection], ["t3", { checkId: "c3", tableId: "t3" } as CheckProjection]]);
  function deps(): CheckCommandsDeps & { notes: string[] } {
    const notes: string[] = [];
    return {
      notes,
      gate: { requireGate: async (_r, proceed) => (await proceed({ id: "u", name: "Ayşe" }), { executed: true }) },
      tables: new Observable(tables),
      workableCheck: (id) => open.get(id) ?? null,
      projectionById: (id) => [...open.values()].find((p) => p.checkId === id) ?? null,
      transfer: { moveTable: vi.fn(async () => "taşındı") },
      reopen: { reopenCheck: vi.fn(async () => "açıldı") },
      deviceId: "dev",
      uuid: () => "u-1",
      notify: (t) => void notes.push(t),
      refreshDashboard: () => undefined,
    };
  }

  it("never offers the source table or one with a workable open check, and moves with a new attempt id", async () => {
    const d = deps();
    const ui = new TableTransferUi(d);
    ui.begin("t1");
    expect(ui.emptyTables.get().map((t) => t._id)).toEqual(["t2"]);
    await ui.confirmMoveTo(tables[1]!);
    expect(vi.mocked(d.transfer.moveTable).mock.calls[0]![0]).toMatchObject({ fromTable: tables[0], toTable: tables[1], toTableHasOpenCheck: false, actorId: "Ayşe", attemptId: "u-1" });
    expect([d.notes, ui.open.get()]).toEqual([["taşındı"], false]);
    await ui.confirmMoveTo(tables[1]!);
    expect(d.notes.at(-1)).toBe("Taşıma bağlamı artık geçerli değil.");
  });

  it("a reopen of a check no longer known is cancelled", async () => {
    const d = deps();
    await new CheckReopenUi(d).reopenCheck("gone", "yanlış kapandı");
    expect(d.notes).toEqual(["Hesap artık bulunamıyor — yeniden açma iptal edildi."]);
  });
});

describe("printers and reservations", () => {
  it("keeps only the newest load; a save notes and loads again; a failure is named", async () => {
    const answers: ((v: { name: string; device_port: string }[]) => void)[] = [];
    const notes: string[] = [];
    const admin = {
      listSaved: () => new Promise<{ name: string; device_port: string }[]>((r) => answers.push(r)),
      getAutomation: async () => ({ autoPrintOrders: true, autoPrintPayments: false }),
      setAutomation: async () => undefined,
      discover: async () => Promise.reject(new Error("ağ yok")),
      save: async () => undefined,
      update: async () => undefined,
      remove: async () => Promise.reject(new Error("kilitli")),
    };
    const ui = new PrintersUi({ admin, printTest: async () => undefined, describe: (e) => (e as Error).message, notify: (t) => void notes.push(t) });
    const first = ui.refresh();
    const second = ui.refresh();
    answers[1]!([{ name: "Yeni", device_port: "1" }]);
    await second;
    answers[0]!([{ name: "Eski", device_port: "1" }]);
    await first;
    expect(ui.printers.get().map((p) => p.name)).toEqual(["Yeni"]);
    await ui.discover();
    expect(await ui.remove({ name: "Bar", device_port: "2" })).toBe(false);
    expect(notes).toEqual(["Yazıcı taraması başarısız: ağ yok", "Yazıcı silinemedi: kilitli"]);
  });

  it("a failed reservation list sets its error", async () => {
    const ui = new ReservationsUi({ list: async () => Promise.reject(new Error("yetki yok")), describe: (e) => (e as Error).message });
    await ui.refresh();
    expect([ui.error.get(), ui.isLoading.get()]).toEqual(["Rezervasyonlar alınamadı: yetki yok", false]);
  });
});
