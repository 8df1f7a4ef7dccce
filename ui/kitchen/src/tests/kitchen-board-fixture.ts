// A scripted gateway for the board's tests: every call waits until the test answers it.
import { vi } from "vitest";
import type { KitchenGateway, SettableStatus } from "../gateway";
import type { StatusChangeReply, Ticket, TicketsReply } from "../schemas";

interface Deferred<T> {
  resolve(value: T): void;
  reject(error: unknown): void;
}

export function card(ticketId: string, over: Partial<Ticket> = {}): Ticket {
  return {
    ticketId,
    checkId: `c-${ticketId}`,
    tableName: `Masa ${ticketId}`,
    source: "POS",
    owner: "Ayşe",
    items: [{ lineId: "l1", name: "Mercimek çorbası", quantity: 1 }],
    placedAt: "2026-03-01T10:00:00.000Z",
    status: "NEW",
    ...over,
  };
}

export const SERVER_TIME = "2026-03-01T10:01:00.000Z";

export class ScriptedGateway implements KitchenGateway {
  readonly polls: { printers: readonly string[] | undefined; answer: Deferred<TicketsReply> }[] = [];
  readonly changes: { ticketId: string; status: SettableStatus; answer: Deferred<StatusChangeReply> }[] = [];
  pair = vi.fn(async () => ({ token: "t", deviceId: "d" }));
  listPrinters = vi.fn(async () => [] as string[]);

  listTickets(printers?: readonly string[]): Promise<TicketsReply> {
    return new Promise((resolve, reject) => this.polls.push({ printers, answer: { resolve, reject } }));
  }
  setStatus(ticketId: string, status: SettableStatus): Promise<StatusChangeReply> {
    return new Promise((resolve, reject) => this.changes.push({ ticketId, status, answer: { resolve, reject } }));
  }
  /** Answers the oldest unanswered poll and lets the board handle it. */
  async answer(tickets: Ticket[] | readonly Ticket[], serverTime = SERVER_TIME): Promise<void> {
    const poll = this.polls.find((p) => !("done" in p));
    if (!poll) throw new Error("no poll waiting");
    Object.assign(poll, { done: true });
    poll.answer.resolve({ tickets: tickets as Ticket[], serverTime });
    await flush();
  }
  async fail(error: unknown): Promise<void> {
    const poll = this.polls.find((p) => !("done" in p));
    if (!poll) throw new Error("no poll waiting");
    Object.assign(poll, { done: true });
    poll.answer.reject(error);
    await flush();
  }
  get waiting(): number {
    return this.polls.filter((p) => !("done" in p)).length;
  }
}

export async function flush(): Promise<void> {
  for (let i = 0; i < 10; i++) await Promise.resolve();
}
