import { fireEvent, render, screen, within } from "@testing-library/svelte";
import { afterEach, describe, expect, it, vi } from "vitest";
import { KitchenApiError } from "../../errors";
import type { KitchenGateway } from "../../gateway";
import type { Ticket } from "../../schemas";
import { SoundController } from "../../sound";
import { SettingsStore, STATION_KEY } from "../../storage";
import Board from "../Board.svelte";

function memory() {
  const data = new Map<string, string>();
  return { data, getItem: (k: string) => data.get(k) ?? null, setItem: (k: string, v: string) => void data.set(k, v), removeItem: (k: string) => void data.delete(k) };
}

const at = (s: number) => new Date(Date.parse("2026-03-01T10:00:00.000Z") + s * 1000).toISOString();

function ticket(id: string, over: Partial<Ticket> = {}): Ticket {
  return {
    ticketId: id,
    checkId: `c-${id}`,
    tableName: `Masa ${id}`,
    source: "QR",
    owner: "Misafir",
    items: [{ lineId: "l1", name: "Lahmacun", quantity: 2 }],
    placedAt: at(0),
    status: "NEW",
    ...over,
  };
}

function setup(tickets: Ticket[], over: Partial<KitchenGateway> = {}) {
  const storage = memory();
  const settings = new SettingsStore(storage);
  const gateway: KitchenGateway = {
    pair: vi.fn(),
    listTickets: vi.fn(async () => ({ tickets, serverTime: at(90) })),
    listPrinters: vi.fn(async () => [] as string[]),
    setStatus: vi.fn(async () => Promise.reject(new KitchenApiError("rejected", "x", 404))),
    ...over,
  };
  const sound = new SoundController(settings, () => null, () => undefined);
  const reset = vi.fn();
  const onUnauthorized = vi.fn();
  render(Board, { gateway, pairing: { reset }, settings, session: { token: "t", deviceId: "d", storeName: "Lokanta" }, sound, onUnauthorized });
  return { gateway, storage, reset };
}

afterEach(() => vi.restoreAllMocks());

describe("the board screen", () => {
  it("shows ticket texts as text only, with void badges, extras, notes and the timer", async () => {
    setup([
      ticket("a", {
        note: '<img src=x onerror="alert(1)"><b>acele</b>',
        items: [
          { lineId: "l1", name: "<i>Adana</i>", quantity: 2, extras: ["acılı", "soğansız"], note: "az pişmiş", voidedQuantity: 1 },
          { lineId: "l2", name: "Ayran", quantity: 1, voidedQuantity: 1 },
        ],
      }),
    ]);
    const card = await screen.findByText('<img src=x onerror="alert(1)"><b>acele</b>');
    const root = card.closest("article") as HTMLElement;
    expect(root.querySelector("img, b, i")).toBeNull();
    expect(root.className).toBe("card new ok");
    const c = within(root);
    expect(c.getByText("2 x <i>Adana</i>")).toBeTruthy();
    expect(c.getByText("1 İPTAL")).toBeTruthy();
    expect(c.getByText("İPTAL").closest("li")?.classList.contains("struck")).toBe(true);
    expect(c.getByText("+ acılı, soğansız")).toBeTruthy();
    expect(c.getByText("Not: az pişmiş")).toBeTruthy();
    expect(c.getByText("01:30")).toBeTruthy();
    expect(c.getByText("bekliyor")).toBeTruthy();
    expect(screen.getByText("1 bekleyen")).toBeTruthy();
    expect(screen.getByText("Lokanta")).toBeTruthy();
  });

  it("a refused change shows its text in an alert that Kapat dismisses; the dialog closes and cancelled cards do not open", async () => {
    setup([ticket("a"), ticket("x", { status: "CANCELLED", statusAt: at(30) })]);
    await screen.findByText("Hazır / İptal");
    expect((screen.getByText("Masa x").closest("button") as HTMLButtonElement).disabled).toBe(true);
    await fireEvent.click(screen.getByText("Masa a"));
    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByText("QR · Misafir · şu an: Yeni")).toBeTruthy();
    await fireEvent.click(within(dialog).getByRole("button", { name: "Sipariş Hazır" }));
    const alert = await screen.findByRole("alert");
    expect(alert.textContent).toContain("Bu sipariş artık listede değil.");
    expect(screen.queryByRole("dialog")).toBeNull();
    await fireEvent.click(screen.getByRole("button", { name: "Uyarıyı kapat" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("without modal dialogs the backdrop closes the dialog, as does Escape", async () => {
    setup([ticket("a")]);
    await fireEvent.click(await screen.findByText("Masa a"));
    const backdrop = document.querySelector(".dialog-fallback-backdrop") as HTMLElement;
    expect(backdrop).not.toBeNull();
    await fireEvent.click(backdrop);
    expect(screen.queryByRole("dialog")).toBeNull();
    await fireEvent.click(screen.getByText("Masa a"));
    await fireEvent.keyDown(window, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(document.querySelector(".dialog-fallback-backdrop")).toBeNull();
  });

  it("with two printers the station question comes once; Vazgeç on it saves no filter", async () => {
    const s = setup([], { listPrinters: vi.fn(async () => ["Izgara", "Bar"]) });
    const title = await screen.findByText("Bu ekran hangi yazıcının siparişlerini göstersin?");
    expect(screen.getByText("Seçim yok: bütün yazıcıların siparişleri gösterilir.")).toBeTruthy();
    await fireEvent.click(within(title.closest("dialog") as HTMLElement).getByRole("button", { name: "Vazgeç" }));
    expect(s.storage.data.get(STATION_KEY)).toBe("[]");
    await fireEvent.click(screen.getByRole("button", { name: "İstasyon: Tümü" }));
    await fireEvent.click(await screen.findByLabelText("Bar"));
    await fireEvent.click(screen.getByRole("button", { name: "Kaydet" }));
    expect(s.storage.data.get(STATION_KEY)).toBe('["Bar"]');
    await vi.waitFor(() => expect(s.gateway.listTickets).toHaveBeenLastCalledWith(["Bar"]));
    expect(screen.getByRole("button", { name: "İstasyon: Bar" })).toBeTruthy();
  });

  it("Cihazı sıfırla asks first and resets on Sıfırla", async () => {
    const s = setup([]);
    await screen.findByText("Bekleyen sipariş yok");
    await fireEvent.click(screen.getByRole("button", { name: "Cihazı sıfırla" }));
    expect(screen.getByText("Bu ekranın eşleştirmesi silinir; yeniden kullanmak için işletme sahibinden yeni kod gerekir.")).toBeTruthy();
    await fireEvent.click(screen.getByRole("button", { name: "Sıfırla" }));
    expect(s.reset).toHaveBeenCalledTimes(1);
  });
});
