export interface KitchenEventLike {
  status: string;
  attempt?: number;
  detail?: string;
}

export type DispatchState =
  | { state: "dispatched" }
  | { state: "pending"; attempt: number }
  | { state: "failed"; attempt: number; detail?: string };

export function kitchenDispatchState(events: readonly KitchenEventLike[]): DispatchState {
  if (events.some((e) => e.status === "DISPATCHED")) return { state: "dispatched" };
  let failed: KitchenEventLike | undefined;
  for (const e of events) {
    if (e.status === "DISPATCH_FAILED" && (failed === undefined || (e.attempt ?? 1) > (failed.attempt ?? 1))) failed = e;
  }
  if (failed === undefined) return { state: "pending", attempt: 1 };
  const attempt = failed.attempt ?? 1;
  if (events.some((e) => e.status === "RESEND_REQUESTED" && (e.attempt ?? 1) === attempt)) {
    return { state: "pending", attempt: attempt + 1 };
  }
  return failed.detail === undefined ? { state: "failed", attempt } : { state: "failed", attempt, detail: failed.detail };
}

export function ticketPrinter(preferred: string | undefined, configured: readonly string[]): string | undefined {
  if (preferred !== undefined && configured.includes(preferred)) return preferred;
  return configured[0];
}

export function kitchenTicketId(ticketKey: string, printer?: string): string {
  return `kitchen-ticket:${ticketKey}${printer === undefined ? "" : `@${printer}`}`;
}

export function kitchenEventId(ticketId: string, status: string, suffix?: string): string {
  return `kitchen-event:${ticketId}:${status}${suffix === undefined ? "" : `:${suffix}`}`;
}
