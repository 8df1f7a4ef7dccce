// The cloud platform, for a display opened anywhere but the till: enrolment by code, then the same operations.
import { KitchenApiError } from "./errors";
import { DEFAULT_DEVICE_NAME, type GatewayOptions, type KitchenGateway, type PairInput, type PairResult, printerQuery, type SettableStatus } from "./gateway";
import { Transport } from "./request";
import { cloudEnrolmentReply, cloudIdentityReply, printersReply, type StatusChangeReply, statusChangeReply, type TicketsReply } from "./schemas";
import { ticketsReplyCheck } from "./tickets-check";

export const CLOUD_TIMEOUT_MS = 10_000;

export class CloudKitchenGateway implements KitchenGateway {
  private readonly http: Transport;

  constructor(options: GatewayOptions) {
    this.http = new Transport("cloud", options, CLOUD_TIMEOUT_MS);
  }

  async pair(input: PairInput): Promise<PairResult> {
    if (input.code.length < 4 || input.code.length > 16) throw new KitchenApiError("rejected", "Eşleştirme kodu 4-16 karakter olmalı.", 400);
    const name = input.deviceName === undefined || input.deviceName === "" ? DEFAULT_DEVICE_NAME : input.deviceName;
    if (name.length > 60) throw new KitchenApiError("rejected", "Cihaz adı 1-60 karakter olmalı.", 400);
    const enrolment = await this.http.value({
      path: "/v1/devices/enroll",
      method: "POST",
      schema: cloudEnrolmentReply,
      body: { code: input.code, name, platform: "kitchen-web", expectedKind: "kds" },
    });
    const result: PairResult = { token: enrolment.token, deviceId: enrolment.device.id ?? "" };
    try {
      const me = await this.http.value({ path: "/v1/kitchen/me", method: "GET", schema: cloudIdentityReply, device: { token: enrolment.token } });
      if (result.deviceId === "") result.deviceId = me.deviceId;
      if (me.locationName !== undefined) result.storeName = me.locationName;
    } catch {
      // The location's name only decorates the board; the enrolment stands without it.
    }
    return result;
  }

  listTickets(printers?: readonly string[]): Promise<TicketsReply> {
    return this.http.value({ path: `/v1/kitchen/tickets${printerQuery(printers).query}`, method: "GET", schema: ticketsReplyCheck, device: this.http.device() });
  }

  async listPrinters(): Promise<string[]> {
    return (await this.http.value({ path: "/v1/kitchen/printers", method: "GET", schema: printersReply, device: this.http.device() })).printers;
  }

  setStatus(ticketId: string, status: SettableStatus): Promise<StatusChangeReply> {
    return this.http.value({
      path: `/v1/kitchen/tickets/${encodeURIComponent(ticketId)}/status`,
      method: "POST",
      schema: statusChangeReply,
      device: this.http.device(),
      body: { status },
    });
  }
}
