import { cleanup, render, screen, within } from "@testing-library/svelte";
import { afterEach, describe, expect, it } from "vitest";
import LineDialogs from "../LineDialogs.svelte";

afterEach(() => cleanup());

const product = {
  _id: "p-1",
  name: "Tost",
  cat_id: "c-1",
  priceKurus: 8000,
  tax_value: 10,
  status: 1,
  // Names are not ids: the menu may hold two of one name.
  specifies: [{ spec_name: "Büyük", spec_price_kurus: 9000 }, { spec_name: "Büyük", spec_price_kurus: 9500 }],
  extras: [{ extra_name: "Peynir", extra_price_kurus: 500 }, { extra_name: "Peynir", extra_price_kurus: 750 }],
};

describe("line dialogs with lists of repeated names", () => {
  it("the extras dialog opens with both extras of one name", () => {
    const item = { id: "p-1", cat_id: "c-1", name: "Tost", priceKurus: 8000, basePriceKurus: 8000, note: "", status: "READY" as const, owner: "Ali", timestamp: 0, tax_value: 10, barcode: "" };
    render(LineDialogs, { kind: "note", item, product, onSubmit: () => undefined, onCancel: () => undefined });
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getAllByRole("checkbox")).toHaveLength(2);
  });

  it("the variant dialog opens with both variants of one name", () => {
    render(LineDialogs, { kind: "variant", product, onChoose: () => undefined, onCancel: () => undefined });
    expect(within(screen.getByRole("dialog")).getAllByRole("button", { name: /Büyük/ })).toHaveLength(2);
  });
});
