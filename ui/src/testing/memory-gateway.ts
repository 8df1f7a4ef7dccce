// A data gateway on memory stores and virtual time, for services and controllers that may not reach the
// infrastructure themselves.
import { LegacyDataService } from "../data/gateway";
import { openRegistry, type LocalDatabaseRegistry } from "../infrastructure/pouchdb";
import { installPlatformRuntime, manualRuntime, resetPlatformRuntime, systemRuntime } from "../infrastructure/runtime";
import { memoryStorage } from "./pouch-fixtures";

export { manualRuntime, type ManualRuntime } from "../infrastructure/runtime";

export interface MemoryGateway {
  gateway: LegacyDataService;
  registry: LocalDatabaseRegistry;
  close(): Promise<void>;
}

export function memoryGateway(now = () => "2026-04-01T09:00:00.000Z"): MemoryGateway {
  installPlatformRuntime(systemRuntime());
  const registry = openRegistry({ deviceId: "device-1", tenantId: () => "store-1" }, memoryStorage());
  return {
    gateway: new LegacyDataService({ registry, now }),
    registry,
    close: async () => {
      await registry.destroyAll();
      resetPlatformRuntime();
    },
  };
}

/** Virtual time in the shape controllers take it. */
export function virtualTimers(start?: number) {
  const rt = manualRuntime(start);
  return { rt, timers: { nowMs: rt.clock.nowMs, after: rt.scheduler.after, every: rt.scheduler.every } };
}
