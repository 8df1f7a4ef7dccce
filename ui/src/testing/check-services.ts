// The check services over a real check-event repository on a memory database, behind the business-day guard,
// with a settable open day, a fixed terminal and a recording log.
import { CheckEventRepository } from "../data/events";
import { LegacyDataService } from "../data/gateway";
import { reduceCheckEvents } from "../domain/check/projection";
import type { CheckProjection } from "../domain/check/projection-types";
import { openRegistry } from "../infrastructure/pouchdb";
import { manualRuntime, sha256Hex } from "../infrastructure/runtime";
import { BusinessDayLock, guardedCheckEventRepository } from "../services/business-day";
import type { CartItem, CheckEventStore, CheckServiceDeps } from "../services/checks";
import { orderRoadServices } from "../services/checkout";
import { memoryStorage } from "./pouch-fixtures";
import type { GuardedEvent } from "../domain/business-day/rules";
import type { LooseEvent } from "../domain/events/upgrade";

export function checkServices(options: { terminalId?: string; storage?: ReturnType<typeof memoryStorage> } = {}) {
  const storage = options.storage ?? memoryStorage();
  const registry = openRegistry({ deviceId: "device-1", tenantId: () => "store-1" }, storage);
  const raw = new CheckEventRepository(registry, () => ({ tenantId: "org-1", locationId: "store-1" }));
  const state = { dayId: "bd-1" as string | null, terminalEnabled: false, now: Date.UTC(2026, 2, 31, 19, 0, 0) };
  const repository = guardedCheckEventRepository<LooseEvent & GuardedEvent, CheckEventRepository>(raw, new BusinessDayLock(), () => state.dayId);
  const warnings: string[] = [];
  let uuid = 0;
  const deps: CheckServiceDeps = {
    events: () => repository,
    openDayId: async () => state.dayId,
    terminalId: () => options.terminalId ?? "kasa-1",
    clock: { nowIso: () => new Date(state.now).toISOString() },
    ids: { uuid: () => `00000000-0000-4000-8000-${String(++uuid).padStart(12, "0")}` },
    digest: { sha256Hex },
    log: { warn: (text) => void warnings.push(text) },
  };
  return {
    registry,
    storage,
    raw,
    repository,
    state,
    warnings,
    deps,
    ...orderRoadServices(deps, { terminalEnabled: () => state.terminalEnabled, terminalText: (c) => `terminal:${c}` }),
    /** The check's fold as the read model would show it. */
    fold: async (checkId: string): Promise<CheckProjection> => reduceCheckEvents(await raw.listForAggregate(checkId)),
    eventsOf: (checkId: string) => raw.listForAggregate(checkId),
  };
}
/** The store with some calls replaced, every other call reaching it (bound to it). */
export function intercept(inner: CheckEventStore, replaced: Partial<CheckEventStore>): CheckEventStore {
  return {
    append: (e) => inner.append(e),
    appendBatch: (e) => inner.appendBatch(e),
    getByOperationId: (o) => inner.getByOperationId(o),
    listForAggregate: (c) => inner.listForAggregate(c),
    listAll: () => inner.listAll(),
    ...replaced,
  };
}

export type CheckServices = ReturnType<typeof checkServices>;

export const item = (name: string, priceKurus: number, extra: Partial<CartItem> = {}): CartItem => ({
  id: `p-${name}`,
  name,
  priceKurus,
  tax_value: 10,
  ...extra,
});
export const digest = { sha256Hex };

/** The data gateway over a memory registry of store-1. */
export function memoryGateway() {
  const registry = openRegistry({ deviceId: "device-1", tenantId: () => "store-1" }, memoryStorage());
  return { registry, gateway: new LegacyDataService({ registry, now: () => "2026-03-31T10:00:00.000Z" }) };
}

export const masa = (id: string, name = id) => ({ _id: id, name });

/** Controller timers on virtual time: they fire only when the test advances the clock. */
export function virtualTimers() {
  const rt = manualRuntime();
  return {
    timers: { nowMs: () => rt.clock.nowMs(), after: (fn: () => void, ms: number) => rt.scheduler.after(fn, ms), every: (fn: () => void, ms: number) => rt.scheduler.every(fn, ms) },
    advance: (ms: number) => rt.advance(ms),
    pending: () => rt.pendingTimers(),
  };
}
