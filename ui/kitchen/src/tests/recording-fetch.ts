// A fetch that records every call and answers from a script of replies, for the gateways' tests.
import type { FetchLike } from "../request";

export interface Recorded {
  url: string;
  init: RequestInit;
  headers: Record<string, string>;
  body: unknown;
}

export type Scripted = { status: number; body?: unknown; text?: string; headers?: Record<string, string> } | "network-error";

export function recordingFetch(...replies: Scripted[]): FetchLike & { calls: Recorded[] } {
  const calls: Recorded[] = [];
  const fetchImpl = async (url: string, init: RequestInit) => {
    const headers = { ...(init.headers as Record<string, string>) };
    calls.push({ url, init, headers, body: typeof init.body === "string" ? JSON.parse(init.body) : undefined });
    const reply = replies.shift();
    if (reply === undefined) throw new Error(`unexpected request to ${url}`);
    if (reply === "network-error") throw new TypeError("Failed to fetch");
    const text = reply.text ?? (reply.body === undefined ? "" : JSON.stringify(reply.body));
    return new Response(reply.status === 304 || reply.status === 204 ? null : text, { status: reply.status, headers: reply.headers ?? {} });
  };
  return Object.assign(fetchImpl, { calls });
}

export function ticket(ticketId: string, checkId = `check-${ticketId}`) {
  return {
    ticketId,
    checkId,
    tableName: "Masa 4",
    source: "POS",
    owner: "Ayşe",
    items: [{ lineId: "l1", name: "Mercimek çorbası", quantity: 2 }],
    placedAt: "2026-03-01T10:00:00.000Z",
    status: "NEW",
  };
}
