// A primary's day close over memory stores: the check and business-day event repositories, the data gateway, the
// pending-operation store, a backups folder in memory and a fake platform uploader. Stores outlive the DayClose
// they were made for, so a test can stop a job at any step and recover it in a new instance.
import { BusinessDayEventRepository, CheckEventRepository } from "../data/events";
import { LegacyDataService } from "../data/gateway";
import { PendingOperationStore } from "../data/outbox";
import { openBusinessDay } from "../domain/business-day/rules";
import type { BusinessDayState } from "../domain/business-day/fold";
import { emptyBusinessDayState } from "../domain/business-day/fold";
import { reduceManyChecks } from "../domain/check/projection";
import type { CheckProjection } from "../domain/check/projection-types";
import type { LooseEvent } from "../domain/events/upgrade";
import { openRegistry } from "../infrastructure/pouchdb";
import { BusinessDayLock } from "../services/business-day";
import { Cashbox } from "../services/cashbox";
import {
  DayArchiveUploadQueue,
  DayClose,
  DeviceArchiveStore,
  type DayCloseDeps,
  type DayCloseJob,
  type PlatformUpload,
} from "../services/day-close";
import { memoryDb, memoryStorage } from "./pouch-fixtures";

export interface BedOptions {
  device?: boolean;
  uploads?: boolean;
}

export function dayCloseBed(o: BedOptions = {}) {
  const registry = openRegistry({ deviceId: "kasa-1", tenantId: () => "store-1" }, memoryStorage());
  const scope = () => ({ tenantId: "org-1", locationId: "store-1" });
  const dayEvents = new BusinessDayEventRepository(registry, scope);
  const checkEvents = new CheckEventRepository(registry, scope);
  const clock = { now: Date.parse("2026-03-31T21:00:00.000Z") };
  const gateway = new LegacyDataService({ registry, now: () => new Date(clock.now).toISOString() });
  const pending = new PendingOperationStore(memoryDb("outbox"));
  const files = new Map<string, string>();
  const faults = { deviceWrite: false, enqueue: false, authority: false };
  const backups = {
    write: async (name: string, text: string) => {
      if (faults.deviceWrite) throw new Error("disk dolu");
      files.set(name, text);
    },
    read: async (name: string) => files.get(name) ?? "",
    exists: async (name: string) => files.has(name),
  };
  const device = new DeviceArchiveStore(backups);
  const uploaded: { businessDayId: string; sections: string[] }[] = [];
  const platform = { answer: { kind: "ok" } as PlatformUpload };
  const warnings: string[] = [];
  const log = { warn: (t: string) => void warnings.push(t) };
  const lock = new BusinessDayLock();
  const model = { state: emptyBusinessDayState() as BusinessDayState, checks: [] as CheckProjection[] };
  let ops = 0;
  const refresh = async () => {
    model.state = await dayEvents.resolveCurrentState();
    model.checks = reduceManyChecks(await checkEvents.listAll());
  };
  const cashbox = new Cashbox({
    gateway: () => gateway,
    lock: () => null,
    openDayId: async () => (model.state.status === "open" ? model.state.currentBusinessDayId : null),
    todaySalesKurus: () => 0,
    categories: async () => [],
    nowMs: () => clock.now,
    log,
  });
  const pendingForUploads = {
    record: (k: "day-archive-upload", key: string, p: Record<string, unknown>, at: string) => {
      if (faults.enqueue) return Promise.reject(new Error("kuyruk yazılamadı"));
      return pending.record(k, key, p, at);
    },
    remove: pending.remove.bind(pending),
    fail: pending.fail.bind(pending),
    listPending: pending.listPending.bind(pending),
  };
  const uploads = new DayArchiveUploadQueue({
    pending: pendingForUploads,
    uploader: () => ({
      upload: async (businessDayId, archive) => {
        uploaded.push({ businessDayId, sections: archive.map((s) => s.database) });
        return platform.answer;
      },
    }),
    device: o.device === false ? null : device,
    nowIso: () => new Date(clock.now).toISOString(),
    log,
  });

  const deps = (afterStep?: (step: string, job: DayCloseJob) => void): DayCloseDeps => ({
    readModel: () => ({ businessDayState: () => model.state, checkProjections: () => model.checks }),
    authoritativeState: async () => {
      if (faults.authority) throw new Error("ana kasa yanıt vermiyor");
      return dayEvents.resolveCurrentState();
    },
    lock: () => lock,
    appendDayEvent: (e) => dayEvents.append(e),
    dayEvents: () => dayEvents.listAll(),
    gateway: () => gateway,
    cashbox,
    jobs: pending,
    device: o.device === false ? null : device,
    uploads: o.uploads === false ? null : uploads,
    uncertainCardPayments: async () => [],
    deviceId: "kasa-1",
    clock: { nowMs: () => clock.now, nowIso: () => new Date(clock.now).toISOString() },
    newOperationId: () => `op-${String(++ops).padStart(8, "0")}`,
    log,
    ...(afterStep ? { afterStep } : {}),
  });

  return {
    registry,
    gateway,
    pending,
    dayEvents,
    checkEvents,
    cashbox,
    uploads,
    files,
    faults,
    uploaded,
    platform,
    warnings,
    clock,
    model,
    refresh,
    deps,
    dayClose: (afterStep?: (step: string, job: DayCloseJob) => void) => new DayClose(deps(afterStep)),
    async openDay(): Promise<string> {
      await refresh();
      const r = await openBusinessDay(model.state, {
        role: "primary",
        append: (e) => dayEvents.append(e),
        nowIso: () => new Date(clock.now).toISOString(),
        newOperationId: () => `op-${String(++ops).padStart(8, "0")}`,
        terminalId: "kasa-1",
        actorId: "kasa-1",
      });
      if (!r.ok) throw new Error(r.error);
      await refresh();
      return r.businessDayId;
    },
    /** A check of `day` with one line and, when paid, its cash payment and close. */
    async addCheck(day: string, n: number, o: { paid: boolean; priceKurus?: number; lines?: number }) {
      const id = `check-${n}`;
      const lines = o.lines ?? 1;
      const price = o.priceKurus ?? 5000;
      const at = (m: number) => new Date(clock.now + m * 1000).toISOString();
      const e = (op: string, eventType: string, payload: Record<string, unknown>, m: number): LooseEvent => ({
        _id: `check-event:${op}`,
        type: "check_event",
        db_name: "check_events",
        schemaVersion: 2,
        operationId: op,
        eventType,
        aggregateId: id,
        businessDayId: day,
        terminalId: "kasa-1",
        actorId: "ali",
        occurredAt: at(m),
        tenantId: "org-1",
        locationId: "store-1",
        currency: "TRY",
        ...(eventType === "ticket_opened" ? { channel: "table" } : {}),
        payload,
      });
      const events = [
        e(`c${n}xxxxxx-open`, "ticket_opened", { tableId: "masa-1", checkNo: String(n), ownerId: "ali" }, 0),
        ...Array.from({ length: lines }, (_, i) =>
          e(`c${n}xxxxxx-line-${i}`, "ticket_line_added", { lineId: `l${n}-${i}`, productId: "p-ayran", productNameSnapshot: "Ayran", unitPrice: price, quantity: 1, taxRate: 10 }, 1),
        ),
      ];
      if (o.paid) {
        events.push(e(`c${n}xxxxxx-pay`, "payment_recorded", { paymentId: `pay-${n}`, method: "cash", amount: price * lines, discount: 0 }, 2));
        events.push(e(`c${n}xxxxxx-close`, "ticket_closed", { expectedTotal: price * lines, recordedPaymentTotal: price * lines }, 3));
      }
      await checkEvents.appendBatch(events);
    },
  };
}
export type DayCloseBed = ReturnType<typeof dayCloseBed>;
