// What the pairing and the board ask of a server: the same four operations on the LAN and in the cloud.
import type { FetchLike } from "./request";
import type { StatusChangeReply, TicketsReply } from "./schemas";

export interface PairInput {
  code: string;
  deviceName?: string;
}

export interface PairResult {
  token: string;
  deviceId: string;
  storeName?: string;
}

export type SettableStatus = "PREPARING" | "READY";

export interface KitchenGateway {
  pair(input: PairInput): Promise<PairResult>;
  listTickets(printers?: readonly string[]): Promise<TicketsReply>;
  listPrinters(): Promise<string[]>;
  setStatus(ticketId: string, status: SettableStatus): Promise<StatusChangeReply>;
}

export interface GatewayOptions {
  baseUrl: string;
  getToken: () => string | null | undefined;
  fetchImpl?: FetchLike;
  timeoutMs?: number;
}

export const DEFAULT_DEVICE_NAME = "Mutfak ekranı";

/** The feed's printer filter: the names joined by ",", percent-encoded; empty when there is none. */
export function printerQuery(printers: readonly string[] | undefined): { filter: string; query: string } {
  const filter = printers?.join(",") ?? "";
  return { filter, query: printers === undefined ? "" : `?printers=${encodeURIComponent(filter)}` };
}
