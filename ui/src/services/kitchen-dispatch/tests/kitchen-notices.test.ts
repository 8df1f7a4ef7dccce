import { describe, expect, it } from "vitest";
import { KitchenDispatchNotifier, KitchenReadyNotifier } from "../kitchen-notices";

const tickets = [
  { _id: "t1", tableName: "Masa 1", terminalId: "kasa-1" },
  { _id: "t2", tableName: "Masa 2", terminalId: "kasa-1" },
  { _id: "t3", tableName: "Masa 3", terminalId: "kasa-2" },
];
const ev = (id: string, ticketId: string, status: string, detail?: string) => ({ _id: id, ticketId, status, ...(detail ? { detail } : {}) });
function sink() {
  const notes: string[] = [];
  const banners: string[] = [];
  return { notes, banners, sink: { notify: (t: string) => void notes.push(t), banner: (t: string) => void banners.push(t) } };
}

describe("kitchen notices", () => {
  it("the first snapshot says nothing; later ones name this register's sends only", () => {
    const n = new KitchenDispatchNotifier(() => "kasa-1");
    const s = sink();
    n.handle([ev("e0", "t1", "DISPATCHED")], tickets, s.sink);
    n.handle([ev("e0", "t1", "DISPATCHED"), ev("e1", "t2", "DISPATCHED"), ev("e2", "t3", "DISPATCHED"), ev("e3", "t1", "DISPATCH_FAILED", "kağıt yok")], tickets, s.sink);
    expect(s.notes).toEqual(["Mutfağa iletildi: Masa 2."]);
    expect(s.banners).toEqual(['Mutfağa iletilemedi: Masa 1 (kağıt yok). Hesabı açıp "Yeniden gönder"e basın.']);
  });

  it("ready orders: one note each, one for many, none for a cancelled ticket", () => {
    const n = new KitchenReadyNotifier();
    const s = sink();
    n.handle([], tickets, s.sink);
    n.handle([ev("r1", "t1", "READY"), ev("r2", "t2", "READY"), ev("c2", "t2", "CANCELLED")], tickets, s.sink);
    expect(s.notes).toEqual(["Mutfak: Masa 1 siparişi hazır"]);
    const many = [1, 2, 3, 4].map((i) => ({ _id: `x${i}`, tableName: `Masa ${i}` }));
    n.handle(many.map((t) => ev(`rr${t._id}`, t._id, "READY")), many, s.sink);
    expect(s.notes.at(-1)).toBe("Mutfak: 4 sipariş hazır");
  });
});
