// The till's hub on the LAN: the ticket feed with its ETag, the hub's clock, and status reports as kitchen events.
import { validateForWrite } from "../../src/domain/documents/registry";
import type { z } from "zod";
import { KitchenApiError, requestText } from "./errors";
import { DEFAULT_DEVICE_NAME, type GatewayOptions, type KitchenGateway, type PairInput, type PairResult, printerQuery, type SettableStatus } from "./gateway";
import { Transport } from "./request";
import { lanIdentityReply, lanPairingReply, printersReply, type StatusChangeReply, statusChangeReply, type TicketsReply } from "./schemas";
import { ticketsReplyCheck } from "./tickets-check";

export const LAN_TIMEOUT_MS = 8_000;

type Identity = z.infer<typeof lanIdentityReply>;

export interface LanGatewayOptions extends GatewayOptions {
  now?: () => number;
}

export class LanKitchenGateway implements KitchenGateway {
  private readonly http: Transport;
  private readonly now: () => number;
  private cached: { filter: string; etag: string; reply: TicketsReply } | null = null;
  private offsetMs = 0;
  private readonly checkIds = new Map<string, string>();
  private identity: { token: string; value: Identity } | null = null;

  constructor(options: LanGatewayOptions) {
    this.http = new Transport("lan", options, LAN_TIMEOUT_MS);
    this.now = options.now ?? (() => Date.now());
  }

  /** The hub's current time as the app estimates it: the local clock plus the offset of the last listing. */
  hubNowIso(): string {
    return new Date(this.now() + this.offsetMs).toISOString();
  }

  async pair(input: PairInput): Promise<PairResult> {
    this.identity = null;
    const body = { code: input.code, deviceName: input.deviceName || DEFAULT_DEVICE_NAME };
    const reply = await this.http.value({ path: "/_tezgaro/kitchen/pair", method: "POST", schema: lanPairingReply, body });
    return { token: reply.token, deviceId: reply.deviceId };
  }

  async listTickets(printers?: readonly string[]): Promise<TicketsReply> {
    const { filter, query } = printerQuery(printers);
    const cached = this.cached?.filter === filter ? this.cached : null;
    const outcome = await this.http.send({
      path: `/_tezgaro/kitchen/tickets${query}`,
      method: "GET",
      schema: ticketsReplyCheck,
      device: this.http.device(),
      ...(cached ? { ifNoneMatch: cached.etag } : {}),
    });
    if (outcome.kind === "not-modified") {
      if (cached === null) throw new KitchenApiError("invalid-response", requestText("badShape", "lan"));
      return { ...cached.reply, serverTime: this.hubNowIso() };
    }
    const reply = outcome.value;
    const serverMs = Date.parse(reply.serverTime);
    if (Number.isFinite(serverMs)) this.offsetMs = serverMs - this.now();
    for (const t of reply.tickets) this.checkIds.set(t.ticketId, t.checkId);
    this.cached = outcome.etag === null ? null : { filter, etag: outcome.etag, reply };
    return reply;
  }

  async listPrinters(): Promise<string[]> {
    return (await this.http.value({ path: "/_tezgaro/kitchen/printers", method: "GET", schema: printersReply, device: this.http.device() })).printers;
  }

  async setStatus(ticketId: string, status: SettableStatus): Promise<StatusChangeReply> {
    if (status !== "PREPARING" && status !== "READY") throw new Error(`Geçersiz durum: ${String(status)}`);
    const checkId = this.checkIds.get(ticketId);
    if (checkId === undefined) throw new KitchenApiError("rejected", "Fiş listede değil.", 404);
    const identity = await this.me();
    const at = this.hubNowIso();
    const doc = {
      _id: `kitchen-event:${ticketId}:${status}`,
      db_name: "kitchen_events",
      type: "kitchen_event",
      schemaVersion: 1,
      createdAt: at,
      updatedAt: at,
      deviceId: identity.deviceId,
      tenantId: identity.tenantId,
      ticketId,
      checkId,
      status,
      kitchenDeviceId: identity.deviceId,
      occurredAt: at,
    };
    // A document the hub's store would refuse is this app's fault, not the hub's: it never leaves the display.
    validateForWrite(doc);
    return this.http.value({
      path: `/_tezgaro/kitchen/tickets/${encodeURIComponent(ticketId)}/status`,
      method: "POST",
      schema: statusChangeReply,
      device: this.http.device(),
      body: doc,
    });
  }

  private async me(): Promise<Identity> {
    const token = this.http.getToken();
    if (this.identity !== null && token && this.identity.token === token) return this.identity.value;
    const value = await this.http.value({ path: "/_tezgaro/kitchen/me", method: "GET", schema: lanIdentityReply, device: { token } });
    if (token) this.identity = { token, value };
    return value;
  }
}

