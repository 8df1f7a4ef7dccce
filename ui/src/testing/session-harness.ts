// A local data layer over memory databases whose every remote, engine and read model is recorded, for the data
// session's tests; and virtual time for them.
import { vi } from "vitest";
import { bootstrapFromMaster, projectChanges, type BackupFiles } from "../data/projection";
import { ReadModelLayer, type ReadModelOptions } from "../data/read-model";
import type { SessionTarget } from "../data/session";
import { openRegistry, startLiveSync, type LiveSync, type PouchDatabase } from "../infrastructure/pouchdb";
import { installPlatformRuntime, manualRuntime, resetPlatformRuntime } from "../infrastructure/runtime";
import { createLocalDataLayer, type LocalDataLayerOptions } from "../services/data-session";
import { memoryDb, memoryStorage } from "./pouch-fixtures";

export const useManualRuntime = () => installPlatformRuntime(manualRuntime());
export const dropRuntime = () => resetPlatformRuntime();

const noBackups: BackupFiles = { write: async () => undefined, read: async () => "", exists: async () => false };

export function gate() {
  let open!: () => void;
  const opened = new Promise<void>((r) => (open = r));
  return { open, opened };
}

/** A layer over memory databases whose every remote, engine and read model is recorded for the test to inspect. */
export function harness(extra: Partial<LocalDataLayerOptions> = {}) {
  const remotes = new Map<string, PouchDatabase>();
  const closed: string[] = [];
  const engines: { cancel: ReturnType<typeof vi.fn>; stopped: ReturnType<typeof vi.fn> }[] = [];
  const layers: ReadModelLayer[] = [];
  const holds = new Map<string, Promise<void>>();
  const storage = memoryStorage();
  const remoteOf = (t: SessionTarget) => {
    let db = remotes.get(t.baseUrl);
    if (!db) {
      db = memoryDb("remote");
      remotes.set(t.baseUrl, db);
    }
    const handle = Object.create(db) as PouchDatabase;
    handle.close = async () => void closed.push(t.baseUrl);
    return handle;
  };
  const layer = createLocalDataLayer({
    deviceId: "device-1",
    openRegistry: (identity) => openRegistry(identity, storage),
    now: () => "2026-03-31T10:00:00.000Z",
    backups: null,
    openRemote: remoteOf,
    readAuthority: null,
    bootstrap: async (registry, request) => {
      await holds.get(`bootstrap:${registry.master.name}`);
      return bootstrapFromMaster(registry, noBackups, request);
    },
    project: projectChanges,
    watchConflicts: null,
    startLiveSync: (o) => {
      const real: LiveSync = startLiveSync(o);
      const spy = { ...real, cancel: vi.fn(() => real.cancel()), stopped: vi.fn(() => real.stopped()) };
      engines.push(spy);
      return spy;
    },
    reconcilePush: async () => "skipped",
    readModel: (o: ReadModelOptions) => {
      const l = new ReadModelLayer(o);
      const start = l.bootstrapAndStart.bind(l);
      l.bootstrapAndStart = async (s) => {
        await holds.get("read-model");
        return start(s);
      };
      vi.spyOn(l, "stop");
      layers.push(l);
      return l;
    },
    ...extra,
  });
  return { layer, remotes, closed, engines, layers, holds, storage };
}

