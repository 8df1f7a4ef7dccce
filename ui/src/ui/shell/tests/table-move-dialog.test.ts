import { cleanup, fireEvent, render, screen, within } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import TableMoveDialog from "../TableMoveDialog.svelte";

afterEach(() => cleanup());

describe("table move dialog", () => {
  it("reads \"Masa Değiştir / Taşı\" with each free table as \"(Boş)\" and \"İptal\", not its own wording", async () => {
    const onPick = vi.fn();
    const onCancel = vi.fn();
    const tables = [{ _id: "t2", name: "Masa 2" }, { _id: "t3", name: "Masa 3" }];
    render(TableMoveDialog, { source: "Masa 1", tables, onPick, onCancel });
    const dialog = screen.getByRole("dialog", { name: "Masa Değiştir / Taşı" });
    expect(within(dialog).getByText("Masa 1 hesabının taşınacağı BOŞ masayı seçiniz:")).toBeTruthy();
    const buttons = within(dialog).getAllByRole("button").map((b) => b.textContent?.replace(/\s+/g, " ").trim());
    expect(buttons).toEqual(["×", "Masa 2 (Boş)", "Masa 3 (Boş)", "İptal"]);
    await fireEvent.click(within(dialog).getByRole("button", { name: "Masa 3 (Boş)" }));
    await fireEvent.click(within(dialog).getByRole("button", { name: "İptal" }));
    expect([onPick.mock.calls, onCancel.mock.calls.length]).toEqual([[[tables[1]]], 1]);
  });

  it("without a free table says \"Uygun boş masa yok.\"", () => {
    render(TableMoveDialog, { source: "Masa 1", tables: [], onPick: () => undefined, onCancel: () => undefined });
    expect(screen.getByRole("dialog").textContent).toContain("Uygun boş masa yok.");
  });
});
