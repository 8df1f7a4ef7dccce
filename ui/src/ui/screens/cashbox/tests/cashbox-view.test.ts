import { cleanup, fireEvent, render, screen, within } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { Observable } from "../../../../shared/observable";
import CashboxView from "../CashboxView.svelte";

afterEach(() => cleanup());

function cashbox() {
  return {
    cashboxEntries: new Observable([]),
    cashboxSummary: new Observable({ todaySalesKurus: 0, incomesKurus: 0, outcomesKurus: 0, netCashKurus: 0 }),
    addCashboxEntry: vi.fn(async () => true),
    reverseCashboxEntry: vi.fn(async () => true),
    openCashDrawer: vi.fn(async () => undefined),
  };
}

describe("cashbox add dialog", () => {
  it("two staff of one name: the dialog opens, lists both and records the one chosen", async () => {
    const ui = cashbox();
    const staff = new Observable([
      { _id: "user-1", name: "Ali" },
      { _id: "user-2", name: "Ali" },
      { _id: "user-3", name: "Ayşe" },
    ]);
    render(CashboxView, { cashbox: ui as never, categories: new Observable([{ _id: "cat-1", name: "Mutfak" }]), staff });
    await fireEvent.click(screen.getByRole("button", { name: "Gider Ekle" }));
    const dialog = screen.getByRole("dialog", { name: "Gider Ekle" });
    const user = within(dialog).getByLabelText("Kullanıcı:") as HTMLSelectElement;
    expect(Array.from(user.options, (o) => o.textContent)).toEqual(["Ali", "Ali", "Ayşe"]);
    await fireEvent.change(user, { target: { value: "user-2" } });
    await fireEvent.input(within(dialog).getByLabelText("Tutar (TL):"), { target: { value: "12,50" } });
    await fireEvent.click(within(dialog).getByRole("button", { name: "Kaydet" }));
    expect(ui.addCashboxEntry).toHaveBeenCalledWith(expect.objectContaining({ type: "Gider", user: "Ali", cashKurus: 1250, categoryId: "cat-1" }));
  });
});
