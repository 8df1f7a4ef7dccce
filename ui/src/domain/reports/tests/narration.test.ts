import { describe, expect, it } from "vitest";
import { narrateCheckEvents } from "../narration";
import { ev } from "../../../testing/check-events";

const names = { actors: new Map([["ali", "Ali Usta"]]), tables: new Map([["masa-a", "Bahçe 1"], ["masa-b", "Salon 4"]]) };

describe("narration", () => {
  it("one sentence per event; after a move the later entries carry the new table", () => {
    const events = [
      ev("n1-open", "ticket_opened", { tableId: "masa-a", checkNo: "12", ownerId: "ali" }, 0),
      ev("n2-line-0", "ticket_line_added", { productId: "p", productNameSnapshot: "Ayran", unitPrice: 2500, quantity: 2 }, 1),
      ev("n3-move", "ticket_transferred", { fromTableId: "masa-a", toTableId: "masa-b" }, 2),
      ev("n4-pay", "payment_recorded", { method: "card", amount: 5000 }, 3),
      ev("n5-close", "ticket_closed", { expectedTotal: 5000, recordedPaymentTotal: 5000 }, 4),
      ev("n6-x", "ticket_split_later", {}, 5, { actorId: "menu-participant:9" }),
    ];
    expect(narrateCheckEvents(events, { names }).map((e) => e.description)).toEqual([
      "Salon 4 #12 — Bilinmeyen olay: ticket_split_later",
      "Salon 4 #12 — Ali Usta: hesap kapatıldı (50,00 TL).",
      "Salon 4 #12 — Ali Usta: 50,00 TL Kart ödemesi alındı.",
      "Salon 4 #12 — Ali Usta: masa taşındı.",
      "Bahçe 1 #12 — Ali Usta: Ayran × 2 eklendi (50,00 TL).",
      "Bahçe 1 #12 — Ali Usta: yeni hesap açıldı.",
    ]);
    // Without a directory: raw actors, no table names.
    expect(narrateCheckEvents(events).at(-1)!.description).toBe("#12 — ali: yeni hesap açıldı.");
  });

  it("an order's lines written at the instant of its opening, and listed before it, carry the check's table and number", () => {
    const order = [
      ev("o1-line-0", "ticket_line_added", { productId: "p", productNameSnapshot: "Çay", unitPrice: 1500, quantity: 1 }, 0),
      ev("o1-open", "ticket_opened", { tableId: "masa-a", checkNo: "5", ownerId: "ali" }, 0),
    ];
    const told = narrateCheckEvents(order, { names });
    expect(told.map((e) => e.description)).toEqual(["Bahçe 1 #5 — Ali Usta: Çay × 1 eklendi (15,00 TL).", "Bahçe 1 #5 — Ali Usta: yeni hesap açıldı."]);
    expect(told[0]!.tableId).toBe("masa-a");
  });

  it("an empty check closed reads as cleared; only the 50 newest are kept", () => {
    const empty = [ev("e1-open", "ticket_opened", { tableId: "masa-a", checkNo: "3", ownerId: "qr-menu" }, 0), ev("e1-close", "ticket_closed", { expectedTotal: 0, recordedPaymentTotal: 0 }, 1)];
    expect(narrateCheckEvents(empty)[0]!.description).toBe("#3 — ali: boş hesap temizlendi.");
    expect(narrateCheckEvents(empty)[1]!.description).toBe("#3 — QR Menü: yeni hesap açıldı.");
    const many = Array.from({ length: 60 }, (_, i) => ev(`m${String(i).padStart(2, "0")}-pay`, "payment_recorded", { method: "cash", amount: 100 }, i % 60));
    const told = narrateCheckEvents(many);
    expect(told).toHaveLength(50);
    expect(told[0]!.id).toBe("check-event:m59-pay");
  });
});
