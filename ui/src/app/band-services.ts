// Waiter calls to the wristbands from the front end: the band bridge with this register's choice of gateway,
// fed by the read model's staff notifications while a data session is attached.
import { bandGatewayClient, type BandFetch } from "../infrastructure/band-calls";
import { bandGatewayOverride, nativeBandGateway, type BridgeTarget, type KeyValueStorage } from "../infrastructure/bridge";
import { log } from "../infrastructure/log/log";
import { platformRuntime } from "../infrastructure/runtime";
import type { createLocalDataLayer } from "../services/data-session";
import { BandBridge, chooseGateway, watchWaiterCalls, type StaffNotification } from "../services/waiter-calls";
import { Observable } from "../shared/observable";
import type { Timers } from "../shared/timers";

/** The staff-notification service's acknowledgement of a waiter call (the QR-menu services bring it). */
export type AcknowledgeWaiterCall = (notificationId: string) => Promise<unknown>;

export function composeBandServices(d: {
  kind: "shell" | "web";
  target: BridgeTarget;
  storage: () => KeyValueStorage | null;
  fetch: BandFetch;
  acknowledgeWaiterCall: () => AcknowledgeWaiterCall | null;
}) {
  let role: string | null = null;
  const client = bandGatewayClient(d.fetch);
  const bandBridge = new BandBridge({
    gateway: () => chooseGateway({ runtime: d.kind, role: () => role, override: () => bandGatewayOverride(d.storage), native: () => nativeBandGateway(d.target) }),
    call: (gateway, call) => client.call(gateway, call),
    acknowledge: async (id) => {
      const acknowledge = d.acknowledgeWaiterCall();
      if (acknowledge === null) return log.warn("[band] personel bildirimleri servisi yok; çağrı kabulü kaydedilmedi", id);
      return acknowledge(id);
    },
    nowMs: () => platformRuntime().clock.nowMs(),
    log: { warn: (t, e) => log.warn(t, e) },
  });
  return { bandBridge, setSessionRole: (next: string | null) => void (role = next) };
}

/** The active read model's waiter calls handed to the bridge, with each call's table name. */
export function watchBandCalls(legacy: ReturnType<typeof createLocalDataLayer>, bridge: BandBridge, notify: (text: string) => void, timers: Timers): void {
  const notifications = new Observable<readonly StaffNotification[]>([]);
  const checks = new Observable<unknown>(null);
  let tableOf: (checkId: string) => { tableId: string | null; name: string | null } | null = () => null;
  let unfollow: (() => void)[] = [];
  legacy.activeReadModel.subscribe((layer) => {
    for (const u of unfollow.splice(0)) u();
    notifications.set([]);
    if (layer === null) return;
    const tables = layer.cache("tables");
    tableOf = (checkId) => {
      const tableId = layer.checkProjectionById(checkId)?.tableId ?? null;
      const table = tableId === null ? undefined : tables?.get().find((t) => t._id === tableId);
      return { tableId, name: typeof table?.name === "string" ? table.name : null };
    };
    unfollow = [
      layer.checkProjections().subscribe((p) => checks.set(p)),
      layer.cache("menu_staff_notifications")?.subscribe((docs) => notifications.set(docs as unknown as StaffNotification[])) ?? (() => undefined),
    ];
  });
  watchWaiterCalls({ notifications, checks, tableOf: (id) => tableOf(id) }, bridge, notify, timers);
}
