import { fireEvent, render, screen } from "@testing-library/svelte";
import { describe, expect, it } from "vitest";
import { KitchenApiError } from "../../errors";
import type { KitchenGateway, PairInput } from "../../gateway";
import { PairingController } from "../../pairing";
import { SessionStore } from "../../storage";
import App from "../App.svelte";
import PairingScreen from "../PairingScreen.svelte";

function gatewayWith(pair: (input: PairInput) => Promise<{ token: string; deviceId: string }>) {
  const calls: PairInput[] = [];
  const gateway = {
    pair: (input: PairInput) => {
      calls.push(input);
      return pair(input);
    },
    listTickets: () => Promise.resolve({ tickets: [], serverTime: "2026-03-01T10:00:00.000Z" }),
    listPrinters: () => Promise.resolve([]),
    setStatus: () => Promise.reject(new Error("unused")),
  } as KitchenGateway;
  return { gateway, calls };
}

const noStorage = () => new SessionStore(null);

describe("the pairing screen", () => {
  it("keeps the button disabled while the code is blank and while pairing runs", async () => {
    let finish: (v: { token: string; deviceId: string }) => void = () => undefined;
    const { gateway, calls } = gatewayWith(() => new Promise((resolve) => (finish = resolve)));
    const pairing = new PairingController(gateway, noStorage());
    render(PairingScreen, { pairing, source: "lan" });
    const button = screen.getByRole("button", { name: "Eşleştir" });
    expect(button).toHaveProperty("disabled", true);
    const code = screen.getByLabelText("Eşleştirme kodu");
    expect(code.getAttribute("maxlength")).toBe("16");
    expect(code.getAttribute("autocomplete")).toBe("off");
    expect(code.getAttribute("placeholder")).toBe("ABC123");
    await fireEvent.input(code, { target: { value: "abcd-2345" } });
    expect(button).toHaveProperty("disabled", false);
    await fireEvent.submit(button.closest("form") as HTMLFormElement);
    const busy = await screen.findByRole("button", { name: "Eşleştiriliyor…" });
    expect(busy).toHaveProperty("disabled", true);
    expect(calls).toEqual([{ code: "ABCD2345", deviceName: "Mutfak ekranı" }]);
    finish({ token: "t", deviceId: "d" });
  });

  it("shows the refusal as an alert and the revocation notice as a status", async () => {
    const { gateway } = gatewayWith(() => Promise.reject(new KitchenApiError("rejected", "x", 409)));
    const pairing = new PairingController(gateway, noStorage());
    render(PairingScreen, { pairing, source: "cloud" });
    await fireEvent.input(screen.getByLabelText("Eşleştirme kodu"), { target: { value: "ABCD" } });
    await fireEvent.submit(screen.getByRole("button").closest("form") as HTMLFormElement);
    expect((await screen.findByRole("alert")).textContent).toBe(
      "Bu işletmede eşleşebilecek mutfak ekranı sınırına ulaşıldı. POS'tan kullanılmayanı kaldırın.",
    );
    pairing.revoke();
    expect((await screen.findByRole("status")).textContent).toBe(
      "Bağlantı yetkisi kaldırıldı. Devam etmek için cihazı yeniden eşleştirin.",
    );
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("the app goes from pairing to the ticket list and back when the token is revoked", async () => {
    const { gateway } = gatewayWith(() => Promise.resolve({ token: "t", deviceId: "d" }));
    const pairing = new PairingController(gateway, noStorage());
    render(App, { services: { source: "lan", gateway, pairing, settings: undefined as never } });
    await fireEvent.input(screen.getByLabelText("Eşleştirme kodu"), { target: { value: "ABCD" } });
    await fireEvent.submit(screen.getByRole("button").closest("form") as HTMLFormElement);
    await screen.findByText("Bekleyen sipariş yok");
    pairing.revoke();
    await screen.findByRole("heading", { name: "Mutfak Ekranı" });
  });
});
