// The one data session: binds the local databases to a remote and builds, in a fixed order, everything that lives
// only while it is attached. A newer attach always wins; an older one still running notices at its next step and
// takes apart whatever it built.
import type { BusinessDayAuthority } from "../../domain/business-day/authority";
import { log } from "../../infrastructure/log";
import {
  errorText,
  initialReplication,
  isLocalOnlyAddress,
  reconcilePushOnce,
  startLiveSync,
  type LiveSyncStatus,
  type LocalDatabaseRegistry,
  type PersistentCollection,
  type PouchDatabase,
  type ProjectDocuments,
} from "../../infrastructure/pouchdb";
import { platformRuntime } from "../../infrastructure/runtime";
import {
  inDailyQueue,
  SatelliteLiveSync,
  type DiscardedUnsentReport,
  type InitialReplication,
  type ReadAuthority,
} from "../day-plan";
import type { BootstrapResult, MasterSnapshot } from "../projection";
import { ReadModelLayer, type ActiveReadModel, type ReadModelOptions } from "../read-model";
import { AttachHandle, StaleAttachError } from "./attach-handle";
import { ATTACH_TEXTS, attachSteps, disposeBuilt, emptyBuilt, type AnyLiveSync, type Built } from "./attach-steps";
import { SettingsBridge, type SettingsSnapshot } from "./settings-bridge";

export interface SessionTarget {
  role: string;
  baseUrl: string;
  pairingKey: string | null;
}

export type AttachPhase = "initial-replication" | "bootstrap" | "settings" | "live-sync" | null;

export interface SessionStatus extends Omit<LiveSyncStatus, "state" | "lastError"> {
  attached: boolean;
  syncState: LiveSyncStatus["state"] | "kapalı";
  discardedUnsent: DiscardedUnsentReport | null;
  lastError: string | null;
  lastBootstrap: BootstrapResult | null;
  conflictsResolved: number;
  settingsLoaded: number;
  attachPhase: AttachPhase;
  initialReplicationDocs: number;
}

export interface LocalResetResult {
  remoteCleared: boolean;
  warning: string | null;
}

export const SESSION_TEXTS = {
  staleBeforeStart: (mine: number, current: number) => `Attach generation bayat: myGen=${mine}, current=${current}`,
  readModelFailed: "Read-model başlatılamadı (scope=read-model): ",
  unknown: "bilinmeyen hata",
  remoteNotCleared: (m: string) =>
    `Yerel veri temizlendi ama sunucu (ServerDB) kopyası temizlenemedi: ${m}. "Gün Başı" sonrası eski veriler geri gelebilir.`,
  remoteNotLocal: "Yerel veri temizlendi; sunucu adresi bu cihazın yerel sunucusu olmadığı için sunucu kopyası silinmedi.",
  reattachFailed: "EndDay sonrası read-model yeniden başlatılamadı: ",
  planUnread: ATTACH_TEXTS.planUnread,
} as const;

export { RECONCILE_VERSION } from "./attach-steps";

export interface BootstrapRequest {
  includeConflicts: boolean;
  onSnapshot: (s: MasterSnapshot) => void;
  /** The master was just filled from the primary's store: settings and credits are projected too. */
  keptToo?: boolean;
}

export type ConflictWatch = (
  registry: LocalDatabaseRegistry,
  snapshot: MasterSnapshot | null,
  onResolved: (resolved: { docId: string }[]) => void,
  onError: (error: unknown) => void,
) => () => Promise<void>;

export interface DataSessionOptions {
  registry: LocalDatabaseRegistry;
  activeReadModel: ActiveReadModel;
  openRemote: (target: SessionTarget) => PouchDatabase;
  readAuthority: ReadAuthority | null;
  bootstrap: (registry: LocalDatabaseRegistry, request: BootstrapRequest) => Promise<BootstrapResult>;
  project: ProjectDocuments;
  /** The conflict listener, where this runtime has one. */
  watchConflicts: ConflictWatch | null;
  // The pieces below have their defaults; tests replace them to watch or hold a step.
  startLiveSync?: typeof startLiveSync;
  reconcilePush?: typeof reconcilePushOnce;
  initialReplication?: InitialReplication;
  readModel?: (o: ReadModelOptions) => ReadModelLayer;
  destroyRemote?: (remote: PouchDatabase) => Promise<unknown>;
}

const sameTarget = (a: SessionTarget | null, b: SessionTarget): boolean =>
  a !== null && a.role === b.role && a.baseUrl === b.baseUrl && (a.pairingKey ?? null) === (b.pairingKey ?? null);

/** The session's own resources: those of the committed attach. */
interface Committed {
  liveSync: AnyLiveSync | null;
  conflictStop: (() => Promise<void>) | null;
  settingsBridge: SettingsBridge | null;
  settingsUnsubscribe: (() => void) | null;
  remoteClose: (() => Promise<void>) | null;
  /** The bound remote while it is open. */
  remote: PouchDatabase | null;
  reconcileAbort: AbortController | null;
  reconcileTasks: Promise<unknown>[];
  readModel: ReadModelLayer | null;
}

const noResources = (): Committed => ({
  liveSync: null, conflictStop: null, settingsBridge: null, settingsUnsubscribe: null, remoteClose: null, remote: null, reconcileAbort: null,
  reconcileTasks: [], readModel: null,
});

export class DataSession {
  private generation = 0;
  private target: SessionTarget | null = null;
  private inFlight: Promise<BootstrapResult | null> | null = null;
  private inFlightTarget: SessionTarget | null = null;
  private prepareAbort: AbortController | null = null;
  private resources: Committed = noResources();
  private closing: Promise<void> = Promise.resolve();
  private lastError: string | null = null;
  private attachPhase: AttachPhase = null;
  private initialReplicationDocs = 0;
  private discarded: DiscardedUnsentReport | null = null;
  private lastBootstrap: BootstrapResult | null = null;
  private settings: SettingsSnapshot | null = null;

  constructor(private readonly o: DataSessionOptions) {}

  sessionRole(): string | null {
    return this.target?.role ?? null;
  }

  currentTarget(): SessionTarget | null {
    return this.target;
  }

  /** The database shared with the other registers (the bound remote), none while detached. */
  sharedDatabase(): PouchDatabase | null {
    return this.resources.remote;
  }

  settingsSnapshot(): SettingsSnapshot | null {
    return this.settings;
  }

  attach(target: SessionTarget): Promise<BootstrapResult | null> {
    if (this.inFlight !== null && sameTarget(this.inFlightTarget, target)) return this.inFlight;
    const run = this._attachImpl(target).finally(() => {
      if (this.inFlight === run) {
        this.inFlight = null;
        this.inFlightTarget = null;
      }
    });
    this.inFlight = run;
    this.inFlightTarget = target;
    return run;
  }

  async _attachImpl(target: SessionTarget): Promise<BootstrapResult | null> {
    const gen = ++this.generation;
    this.prepareAbort?.abort();
    const prepare = new AbortController();
    this.prepareAbort = prepare;
    this.target = target;
    this.attachPhase = null;
    this.initialReplicationDocs = 0;
    log.info(`[attach #${gen}] başladı, önceki kaynaklar kapatılıyor`);
    await this.closeResources();
    if (gen !== this.generation) throw new Error(SESSION_TEXTS.staleBeforeStart(gen, this.generation));

    const handle = new AttachHandle();
    const built = emptyBuilt();
    const startedMs = platformRuntime().clock.nowMs();
    const report = (scope: string, e: unknown) => {
      if (gen !== this.generation) return;
      this.lastError = `${scope} hatası: ${errorText(e)}`;
    };
    const check = (scope: string) => {
      if (gen === this.generation) return;
      handle.markStale();
      throw new StaleAttachError(gen, this.generation, scope);
    };
    const logStep = (message: string) => log.info(`[attach #${gen}] ${message} (${platformRuntime().clock.nowMs() - startedMs} ms)`);
    const steps = attachSteps({
      o: this.o,
      target,
      b: built,
      handle,
      signal: prepare.signal,
      report,
      current: () => gen === this.generation,
      stale: (scope) => new StaleAttachError(gen, this.generation, scope),
      setPhase: (phase) => void (this.attachPhase = phase),
      setProgress: (docs) => void (this.initialReplicationDocs = docs),
      showSettings: (settings) => void (this.settings = settings),
      logStep,
    });
    try {
      for (const [scope, run] of steps) {
        check(scope);
        const message = await run();
        check(scope);
        logStep(message);
      }
    } catch (e) {
      await disposeBuilt(built, handle);
      throw e;
    }
    if (gen !== this.generation) {
      const r = await disposeBuilt(built, handle);
      for (const f of r.errors) log.warn(`[attach] disposeCandidate step "${f.step}" failed`, f.error);
      return built.bootstrap;
    }
    if (built.readModelFailed) {
      await disposeBuilt(built, handle);
      throw new Error(SESSION_TEXTS.readModelFailed + (this.lastError ?? SESSION_TEXTS.unknown));
    }
    this.commit(target, built, handle, gen);
    return built.bootstrap;
  }

  private commit(target: SessionTarget, b: Built, handle: AttachHandle, gen: number): void {
    const layer = b.readModel!;
    this.o.activeReadModel.setActive(layer);
    handle.commit();
    const remote = b.remote!;
    let closed = false;
    this.resources = {
      liveSync: b.liveSync,
      conflictStop: b.conflictStop,
      settingsBridge: b.settingsBridge,
      settingsUnsubscribe: b.settingsUnsubscribe,
      remoteClose: async () => {
        if (closed || handle.state === "disposed") return;
        closed = true;
        this.resources.remote = null;
        await remote.close();
      },
      remote,
      reconcileAbort: b.reconcileAbort,
      reconcileTasks: b.reconcileTasks,
      readModel: layer,
    };
    this.settings = b.settings;
    this.discarded = b.discarded;
    this.lastBootstrap = b.bootstrap;
    this.attachPhase = null;
    const readAuthority = this.o.readAuthority;
    if (target.pairingKey && readAuthority !== null) {
      void readAuthority(target.baseUrl, target.pairingKey).then(
        (a) => {
          if (gen === this.generation) layer.reconcileBusinessDayAuthority(a);
        },
        () => {
          if (gen === this.generation) layer.reconcileBusinessDayAuthority(null);
        },
      );
    }
  }

  /** Takes the session's resources at once and closes them after any close still running: closes never overlap. */
  private closeResources(): Promise<void> {
    const r = this.resources;
    this.resources = noResources();
    this.lastError = null;
    this.discarded = null;
    this.settings = null;
    this.o.activeReadModel.clearActive();
    r.reconcileAbort?.abort();
    r.liveSync?.cancel();
    const ignore = async (fn: () => unknown) => {
      try {
        await fn();
      } catch {
        // A resource that fails to close is gone all the same.
      }
    };
    const run = this.closing.then(async () => {
      await ignore(() => r.liveSync?.stopped());
      await ignore(() => Promise.allSettled(r.reconcileTasks));
      await ignore(() => r.conflictStop?.());
      await ignore(() => r.settingsUnsubscribe?.());
      await ignore(() => r.settingsBridge?.stopWatching());
      await ignore(() => r.readModel?.stop());
      await ignore(() => r.remoteClose?.());
    });
    this.closing = run;
    return run;
  }

  /** A generation no attach runs under: an attach still in flight is stale and no longer shared. */
  private bumpGeneration(): number {
    this.inFlight = null;
    this.inFlightTarget = null;
    return ++this.generation;
  }

  async detach(): Promise<void> {
    this.bumpGeneration();
    this.prepareAbort?.abort();
    this.target = null;
    await this.closeResources();
  }

  async endDay(): Promise<LocalResetResult> {
    const gen = this.bumpGeneration();
    this.prepareAbort?.abort();
    const target = this.target;
    await this.closeResources();
    const registry = this.o.registry;
    await inDailyQueue(registry, async () => {
      await registry.recreateMaster();
      for (const name of registry.local.keys()) if (name !== "settings") await registry.recreate(name as PersistentCollection);
      if (registry.daily !== null) await registry.recreateDaily();
    });
    let result: LocalResetResult = { remoteCleared: false, warning: null };
    if (target?.role === "primary") {
      if (isLocalOnlyAddress(target.baseUrl)) {
        try {
          const remote = this.o.openRemote(target);
          await (this.o.destroyRemote ?? ((db: PouchDatabase) => db.destroy()))(remote);
          result = { remoteCleared: true, warning: null };
        } catch (e) {
          result = { remoteCleared: false, warning: SESSION_TEXTS.remoteNotCleared(errorText(e)) };
        }
      } else {
        result = { remoteCleared: false, warning: SESSION_TEXTS.remoteNotLocal };
      }
    }
    if (target !== null && gen === this.generation) {
      try {
        await this.attach(target);
      } catch (e) {
        this.lastError = SESSION_TEXTS.reattachFailed + errorText(e);
      }
    }
    return result;
  }

  async refreshBusinessDayAuthority(signal?: AbortSignal): Promise<BusinessDayAuthority | null> {
    const layer = () => this.o.activeReadModel.current;
    const t = this.target;
    if (t === null || !t.pairingKey || this.o.readAuthority === null) {
      layer()?.reconcileBusinessDayAuthority(null);
      return null;
    }
    try {
      const a = await this.o.readAuthority(t.baseUrl, t.pairingKey, signal);
      layer()?.reconcileBusinessDayAuthority(a);
      return a;
    } catch (e) {
      layer()?.reconcileBusinessDayAuthority(null);
      throw e;
    }
  }

  /** Settles once the attached live sync has pushed what was written before the call (at most `withinMs`). */
  whenPushed(withinMs: number): Promise<void> {
    return this.resources.liveSync?.whenPushed(withinMs) ?? Promise.resolve();
  }

  status(): SessionStatus {
    const sync = this.resources.liveSync;
    const s = sync?.getStatus() ?? null;
    const settings = this.settings;
    const satelliteReport = sync instanceof SatelliteLiveSync ? sync.discardedUnsent() : null;
    return {
      attached: sync !== null,
      syncState: s?.state ?? "kapalı",
      docsPushed: s?.docsPushed ?? 0,
      docsPulled: s?.docsPulled ?? 0,
      docsDenied: s?.docsDenied ?? 0,
      lastDenied: s?.lastDenied ?? null,
      discardedUnsent: satelliteReport ?? this.discarded,
      lastPushAt: s?.lastPushAt ?? null,
      pendingChanges: s?.pendingChanges ?? null,
      pendingProjections: s?.pendingProjections ?? 0,
      lastError: this.lastError ?? s?.lastError ?? null,
      lastProjectionError: s?.lastProjectionError ?? null,
      lastBootstrap: this.lastBootstrap,
      conflictsResolved: 0,
      settingsLoaded: settings === null ? 0 : Object.values(settings).filter((v) => v !== null).length,
      attachPhase: this.attachPhase,
      initialReplicationDocs: this.initialReplicationDocs,
    };
  }
}
