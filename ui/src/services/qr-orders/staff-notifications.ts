// Waiter calls and cancellation requests from the QR menu. Approving the cancellation of an approved order voids
// only its unpaid items, under ids derived from their approval, so approving twice voids nothing twice.
import { reduceCheckEvents } from "../../domain/check/projection";
import { checkEvent, checkEventIdOf, failureText, stableOperationId } from "../checks";
import { approvalId, guestActor, type MenuOrdersDeps, type QrOrder } from "./menu-orders";
import { MENU_TEXTS as T } from "./texts";

type Deps = Pick<MenuOrdersDeps, "getDoc" | "changeDoc" | "events" | "openDayId" | "digest" | "terminalId" | "nowIso" | "warn">;
interface Notification {
  _id: string;
  kind: string;
  status: string;
  orderId?: string;
  note?: string;
  acknowledgedAt?: string;
}

export class StaffNotifications {
  constructor(private readonly d: Deps) {}

  private async read(id: string): Promise<Notification | null> {
    return (await this.d.getDoc("menu_staff_notifications", id)) as unknown as Notification | null;
  }

  private async set(id: string, fields: Record<string, unknown>, done: string): Promise<string> {
    const w = await this.d.changeDoc("menu_staff_notifications", id, (doc) => ({ ...doc, ...fields }));
    if (w.masterWrite.ok && w.localWrite.ok) return done;
    this.d.warn(T.resolvedLog(id));
    return T.notificationFailed;
  }

  async resolveWaiterCall(id: string): Promise<string> {
    const n = await this.read(id);
    if (n === null) return T.noNotification;
    if (n.status !== "OPEN") return T.already(n.status);
    return this.set(id, { status: "RESOLVED", resolvedAt: this.d.nowIso() }, T.resolved);
  }

  async acknowledgeWaiterCall(id: string): Promise<string> {
    const n = await this.read(id);
    if (n === null) return T.noNotification;
    if (n.status !== "OPEN") return T.already(n.status);
    if (n.acknowledgedAt) return T.alreadyAcknowledged;
    return this.set(id, { acknowledgedAt: this.d.nowIso() }, T.acknowledged);
  }

  async dismissNotification(id: string): Promise<string> {
    const n = await this.read(id);
    if (n === null) return T.noNotification;
    if (n.status !== "OPEN") return T.already(n.status);
    return this.set(id, { status: "DISMISSED", resolvedAt: this.d.nowIso() }, T.dismissed);
  }

  async resolveCancellationRequest(id: string, approve: boolean): Promise<string> {
    const n = await this.read(id);
    if (n === null) return T.noNotification;
    if (n.kind !== "CANCELLATION_REQUEST") return T.notCancellation;
    if (n.status !== "OPEN") return T.already(n.status);
    if (!approve) return this.dismissNotification(id);
    if (!n.orderId) return T.noOrderId;
    const order = (await this.d.getDoc("orders", n.orderId).catch(() => null)) as unknown as QrOrder | null;
    if (order === null) return T.orderMissing;
    if (order.status === "APPROVED") {
      const voided = await this.voidUnpaid(order, n.note);
      if (voided !== null) return voided;
    }
    if (order.status === "APPROVED" || order.status === "WAITING" || order.status === "READY") {
      const w = await this.d.changeDoc("orders", order._id, (doc) => ({ ...doc, status: "CANCELED", updatedAt: this.d.nowIso() }));
      if (!w.masterWrite.ok || !w.localWrite.ok) {
        this.d.warn(T.canceledLog(order._id));
        return T.statusFailed;
      }
    }
    return this.set(id, { status: "RESOLVED", resolvedAt: this.d.nowIso() }, T.cancellationApproved);
  }

  /** Voids every unpaid item of an approved order; a refusal or failure as its text. */
  private async voidUnpaid(order: QrOrder, note: string | undefined): Promise<string | null> {
    const dayId = await this.d.openDayId();
    if (dayId === null) return T.cancelNoDay;
    const events = await this.d.events().listForAggregate(order.checkId);
    const check = events.length === 0 ? null : reduceCheckEvents(events);
    if (check?.status === "closed") return T.cancelCheckClosed;
    if (check !== null && check.businessDayId !== null && check.businessDayId !== dayId) return T.cancelOtherDay;
    for (const item of order.items.filter((i) => i.paid !== true)) {
      const approval = approvalId(order._id, item.lineId, this.d.digest);
      const env = { checkId: order.checkId, businessDayId: dayId, terminalId: this.d.terminalId(), actorId: guestActor(order), occurredAt: this.d.nowIso() };
      try {
        await this.d.events().append(
          checkEvent(env, stableOperationId("hqvoid", [approval], this.d.digest), "ticket_line_voided", {
            targetLineEventId: checkEventIdOf(approval),
            quantity: item.quantity,
            reason: T.voidReason(note),
            approvedBy: this.d.terminalId(),
          }),
        );
      } catch (e) {
        this.d.warn(T.voidLog(item.lineId), e);
        return failureText(e, T.voidFailed);
      }
    }
    return null;
  }
}
