import { describe, expect, it, vi } from "vitest";
import { CalendarReservations, computeRange, ReservationsUi, RESERVATION_TEXTS } from "..";

const account = { client_email: "svc@proje.iam", private_key: "-----BEGIN PRIVATE KEY-----x", token_uri: "https://oauth2.example/token" };

describe("calendar reservations", () => {
  it("the range runs from local midnight to local midnight 31 days later (15:00 on the 1st of a 31-day month)", () => {
    const { timeMin, timeMax } = computeRange(new Date(2026, 0, 1, 15, 0));
    expect(new Date(timeMin)).toEqual(new Date(2026, 0, 1));
    expect(new Date(timeMax)).toEqual(new Date(2026, 1, 1));
  });

  it("cancelled events dropped, blank titles named, earliest first; the key goes to the command only", async () => {
    const listEvents = vi.fn(async () => [
      { id: "b", summary: "  ", start: "2026-01-02T19:00:00+03:00", end: "2026-01-02T21:00:00+03:00", description: "4 kişi", location: "Bahçe" },
      { id: "x", summary: "İptal", status: "cancelled", start: "2026-01-01T10:00:00+03:00", end: "" },
      { id: "a", summary: " Ayşe Hanım ", start: "2026-01-01T12:00:00+03:00", end: "2026-01-01T13:00:00+03:00", allDay: false },
    ]);
    const cal = new CalendarReservations({ readSettings: async () => ({ google_calendar: { calendar_id: "cal-1", service_account: account } }), listEvents, now: () => new Date(2026, 0, 1, 9) });
    const list = await cal.listReservations();
    expect(list.map((r) => [r.id, r.title])).toEqual([["a", "Ayşe Hanım"], ["b", RESERVATION_TEXTS.untitled]]);
    expect(list[1]).toMatchObject({ location: "Bahçe", description: "4 kişi" });
    expect(listEvents).toHaveBeenCalledWith("cal-1", { clientEmail: account.client_email, privateKey: account.private_key, tokenUri: account.token_uri }, expect.any(String), expect.any(String));
    expect(JSON.stringify(list)).not.toContain("PRIVATE KEY");
  });

  it.each([
    ["no document", null, RESERVATION_TEXTS.notConfigured],
    ["no calendar member", { other: 1 }, RESERVATION_TEXTS.notConfigured],
  ])("%s: the not-configured text", async (_n, doc, text) => {
    const ui = new ReservationsUi(new CalendarReservations({ readSettings: async () => doc, listEvents: vi.fn(), now: () => new Date() }));
    await ui.refresh();
    expect(ui.error.get()).toBe(text);
  });

  it("an error is shown over older results, which stay; a command not built says so", async () => {
    const listReservations = vi.fn()
      .mockResolvedValueOnce([{ id: "a", title: "A", description: "", start: "s", end: "e", allDay: false }])
      .mockRejectedValueOnce({ code: "not_built", detail: "calendar_list_reservations" });
    const ui = new ReservationsUi({ listReservations });
    await ui.refresh();
    await ui.refresh();
    expect(ui.reservations.get()).toHaveLength(1);
    expect(ui.error.get()).toBe(RESERVATION_TEXTS.notBuilt);
  });

  it("a failed read says the reservations could not be fetched, with the error text", async () => {
    const ui = new ReservationsUi({ listReservations: async () => { throw new Error("takvim yanıt vermedi"); } });
    await ui.refresh();
    expect(ui.error.get()).toBe("Rezervasyonlar alınamadı: takvim yanıt vermedi");
  });
});
