// Guests' waiter calls forwarded to the wristbands where the primary's native band bridge does not forward them:
// each open call once per run, never one older than 90 s, to the gateway this register is pointed at.
import type { BandCall, BandCallGateway, BandCallResult } from "../../infrastructure/band-calls";

export const STALE_CALL_MS = 90_000;

export const BAND_TEXTS = {
  sendFailed: (e: string) => `Bileklik çağrısı gönderilemedi: ${e}`,
  unknownError: "bilinmeyen hata",
  coming: (table: string) => `Garson geliyor: masa ${table}`,
  unreachable: (m: string) => `Bileklik gateway'ine ulaşılamadı: ${m}`,
} as const;

export interface StaffNotification {
  _id: string;
  kind?: string;
  status?: string;
  acknowledgedAt?: string | null;
  createdAt?: string;
  checkId?: string | null;
}

export interface GatewayChoice {
  runtime: "shell" | "web";
  /** The session's role; none without a session. */
  role(): string | null;
  /** The override address in local storage (no token), or none. */
  override(): string | null;
  /** The native gateway's connection while it runs, else none. */
  native(): Promise<BandCallGateway | null>;
}

/** Where a call goes now; none where the native worker forwards the calls itself or no gateway is known. */
export async function chooseGateway(c: GatewayChoice): Promise<BandCallGateway | null> {
  const override = c.override();
  if (c.runtime === "shell" && c.role() === "primary") {
    if (override === null) return null;
    return (await c.native()) === null ? { url: override } : null;
  }
  return override !== null ? { url: override } : c.native();
}

export interface BandBridgeDeps {
  gateway(): Promise<BandCallGateway | null>;
  call(gateway: BandCallGateway, call: BandCall): Promise<BandCallResult>;
  /** The staff-notification service's acknowledgement of a call a waiter accepted. */
  acknowledge(notificationId: string): Promise<unknown>;
  nowMs(): number;
  log: { warn(text: string, failure?: unknown): void };
}

export class BandBridge {
  private readonly seen = new Set<string>();

  constructor(private readonly d: BandBridgeDeps) {}

  /** Picks the calls not forwarded yet; run whenever the notification list changes. */
  handle(notifications: readonly StaffNotification[], tableLabel: (n: StaffNotification) => string, notify: (text: string) => void): void {
    for (const n of notifications) {
      if (n.kind !== "WAITER_CALL" || n.status !== "OPEN" || (n.acknowledgedAt ?? null) !== null || this.seen.has(n._id)) continue;
      this.seen.add(n._id);
      const created = Date.parse(n.createdAt ?? "");
      if (Number.isFinite(created) && this.d.nowMs() - created > STALE_CALL_MS) continue;
      void this.dispatch(n, tableLabel(n), notify);
    }
  }

  async dispatch(notification: StaffNotification, table: string, notify: (text: string) => void): Promise<void> {
    try {
      const gateway = await this.d.gateway();
      if (gateway === null) return;
      const r = await this.d.call(gateway, { table, callId: notification._id });
      if (!r.ok) return notify(BAND_TEXTS.sendFailed(r.error ?? BAND_TEXTS.unknownError));
      if (r.result !== "accepted") return;
      await this.d.acknowledge(notification._id);
      notify(BAND_TEXTS.coming(table));
    } catch (e) {
      const message = e instanceof Error ? e.message : String(e);
      this.d.log.warn("[band] bileklik çağrısı", e);
      notify(BAND_TEXTS.unreachable(message));
    }
  }
}
