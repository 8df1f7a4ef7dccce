// Incoming calls from the native caller-ID link, resolved to a stored customer by the last ten digits.

export interface CallEvent {
  phoneNumber: string;
  deviceSerial: string;
  line: string | number;
  dateTime: string;
}

export interface CallerCustomer {
  name?: string;
  surname?: string;
  phone_number?: string;
}

export interface ResolvedCall<C extends CallerCustomer = CallerCustomer> {
  event: CallEvent;
  number: string;
  customer: C | null;
}

/** Digits only; fewer than 7 is no number; the last 10 are kept so a country or trunk prefix does not matter. */
export function reducePhone(text: string | null | undefined): string | null {
  const digits = (text ?? "").replace(/\D/g, "");
  if (digits.length < 7) return null;
  return digits.length >= 10 ? digits.slice(-10) : digits;
}

export function callNote(call: ResolvedCall): string {
  if (!call.customer) return `Gelen çağrı: ${call.number} — kayıtlı müşteri bulunamadı.`;
  const who = `${call.customer.name ?? ""} ${call.customer.surname ?? ""}`.trim();
  return `Gelen çağrı: ${call.number} — ${who}`;
}

/** Resolves each call once per run: the native side may deliver the same event more than once. */
export class CallResolver<C extends CallerCustomer> {
  readonly #seen = new Set<string>();

  constructor(private readonly customers: () => readonly C[]) {}

  resolve(event: CallEvent): ResolvedCall<C> | null {
    const number = reducePhone(event.phoneNumber);
    if (number === null) return null;
    const key = [event.deviceSerial, String(event.line), number, event.dateTime].join("\u0000");
    if (this.#seen.has(key)) return null;
    this.#seen.add(key);
    const customer = this.customers().find((c) => reducePhone(c.phone_number) === number) ?? null;
    return { event, number, customer };
  }
}

export type CallerIdLinkStatus =
  | { state: "active" }
  | { state: "inactive"; reason: string }
  | { state: "unsupported"; reason: string }
  | { state: "error"; text: string };

export function linkStatus(reply: { supported: boolean; active: boolean; reason?: string | null }): CallerIdLinkStatus {
  if (!reply.supported) return { state: "unsupported", reason: reply.reason ?? "" };
  return reply.active ? { state: "active" } : { state: "inactive", reason: reply.reason ?? "" };
}
