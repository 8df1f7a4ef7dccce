// The calendar's reservations: the calendar connection read from the raw `mcp_settings` document, the events of
// local midnight to local midnight 31 days later through the native calendar command, cancelled ones dropped,
// earliest first. The service account's private key goes only to that command, never to a screen or a log.
import { Observable } from "../../../shared/observable";

export const RESERVATION_TEXTS = {
  notConfigured: "Google Takvim bağlantısı ayarlanmamış.",
  untitled: "(Başlıksız Rezervasyon)",
  notBuilt: "Takvim rezervasyonları bu sürümün yerel tarafında henüz yok (calendar_list_reservations).",
  browser: "Rezervasyon takvim senkronu yalnız Tezgaro POS masaüstü uygulamasında kullanılabilir.",
  none: "Önümüzdeki 30 gün için rezervasyon yok.",
  failed: "Rezervasyonlar alınamadı",
} as const;

export interface Reservation {
  id: string;
  title: string;
  description: string;
  location?: string;
  start: string;
  end: string;
  allDay: boolean;
}

/** From local midnight of `now`'s day to local midnight 31 days later. */
export function computeRange(now: Date): { timeMin: string; timeMax: string } {
  const from = new Date(now.getFullYear(), now.getMonth(), now.getDate());
  const to = new Date(now.getFullYear(), now.getMonth(), now.getDate() + 31);
  return { timeMin: from.toISOString(), timeMax: to.toISOString() };
}

const text = (v: unknown): string => (typeof v === "string" ? v : "");

export function toReservations(events: readonly unknown[]): Reservation[] {
  const out: Reservation[] = [];
  for (const e of events) {
    if (typeof e !== "object" || e === null) continue;
    const ev = e as Record<string, unknown>;
    if (ev.status === "cancelled") continue;
    const title = text(ev.summary).trim();
    const r: Reservation = { id: text(ev.id), title: title === "" ? RESERVATION_TEXTS.untitled : title, description: text(ev.description), start: text(ev.start), end: text(ev.end), allDay: ev.allDay === true };
    if (typeof ev.location === "string" && ev.location !== "") r.location = ev.location;
    out.push(r);
  }
  return out.sort((a, b) => Date.parse(a.start) - Date.parse(b.start));
}

export interface CalendarDeps {
  /** The raw `mcp_settings` document; null when there is none. */
  readSettings: () => Promise<Record<string, unknown> | null>;
  listEvents: (calendarId: string, serviceAccount: { clientEmail: string; privateKey: string; tokenUri: string }, timeMin: string, timeMax: string) => Promise<unknown[]>;
  now: () => Date;
}

export class UserFacing extends Error {}

export class CalendarReservations {
  constructor(private readonly d: CalendarDeps) {}

  computeRange(now: Date) {
    return computeRange(now);
  }

  async listReservations(now: Date = this.d.now()): Promise<Reservation[]> {
    const doc = (await this.d.readSettings()) ?? {};
    const google = doc.google_calendar as { calendar_id?: unknown; service_account?: Record<string, unknown> } | undefined;
    if (google === undefined || google === null || typeof google !== "object") throw new UserFacing(RESERVATION_TEXTS.notConfigured);
    const account = google.service_account ?? {};
    const { timeMin, timeMax } = computeRange(now);
    const events = await this.d.listEvents(
      text(google.calendar_id),
      { clientEmail: text(account.client_email), privateKey: text(account.private_key), tokenUri: text(account.token_uri) },
      timeMin,
      timeMax,
    );
    return toReservations(events);
  }
}

/** A failure as the page shows it: a native command that is not built yet says so plainly. */
export function reservationError(e: unknown): string {
  const code = (e as { code?: unknown } | null)?.code;
  if (code === "not_built") return RESERVATION_TEXTS.notBuilt;
  if (e instanceof UserFacing) return e.message;
  const detail = (e as { detail?: unknown } | null)?.detail;
  if (typeof detail === "string" && detail !== "") return `${RESERVATION_TEXTS.failed}: ${detail}`;
  return `${RESERVATION_TEXTS.failed}: ${e instanceof Error ? e.message : String(e)}`;
}

/** The reservations page's controller: the last list stays while a newer error is shown. */
export class ReservationsUi {
  readonly reservations = new Observable<readonly Reservation[]>([]);
  readonly isLoading = new Observable(false);
  readonly error = new Observable("");

  constructor(private readonly calendar: Pick<CalendarReservations, "listReservations">) {}

  async refresh(): Promise<void> {
    if (this.isLoading.get()) return;
    this.isLoading.set(true);
    try {
      this.reservations.set(await this.calendar.listReservations());
      this.error.set("");
    } catch (e) {
      this.error.set(reservationError(e));
    } finally {
      this.isLoading.set(false);
    }
  }
}
