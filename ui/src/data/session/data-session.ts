// The one data session: binds the local databases to a remote and builds, in a fixed order, everything that lives
// only while it is attached. A newer attach always wins; an older one still running notices at its next step and
// takes apart whatever it built.
import { swallow } from "../../shared/swallowed";
import type { BusinessDayAuthority } from "../../domain/business-day/authority";
import { log } from "../../infrastructure/log";
import {
  errorText,
  initialReplication,
  isLocalOnlyAddress,
  reconcilePushOnce,
  startLiveSync,
  type LiveSync,
  type LiveSyncStatus,
  type LocalDatabaseRegistry,
  PERSISTENT_COLLECTIONS,
  type PersistentCollection,
  type PouchDatabase,
  type PouchDoc,
  type ProjectDocuments,
} from "../../infrastructure/pouchdb";
import { platformRuntime } from "../../infrastructure/runtime";
import {
  absorbDailyDatabase,
  inDailyQueue,
  initialSatelliteAttach,
  primaryDayBounds,
  primaryPullParts,
  primaryPullSelector,
  readDayPlan,
  SatelliteLiveSync,
  type DayPlan,
  type DiscardedUnsentReport,
  type InitialReplication,
  type ReadAuthority,
} from "../day-plan";
import type { BootstrapResult, MasterSnapshot } from "../projection";
import { ReadModelLayer, type ActiveReadModel, type ReadModelOptions } from "../read-model";
import { AttachHandle, StaleAttachError } from "./attach-handle";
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
  planUnread: "[attach] iş günü planı okunamadı; ana kasa tüm veriyi çekiyor",
} as const;

export const RECONCILE_VERSION = "0.1.19";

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

type AnyLiveSync = LiveSync | SatelliteLiveSync;

/** What one attach built; the session takes it over at the commit. */
interface Built {
  remote: PouchDatabase | null;
  plan: DayPlan | null;
  /** The primary's bounded pull from its hub; null pulls everything. */
  pullSelector: Record<string, unknown> | null;
  /** Where the primary's live pull starts on the hub: where its first pull began. */
  pullSince: number | string | undefined;
  discarded: DiscardedUnsentReport | null;
  snapshot: MasterSnapshot | null;
  /** The satellite's initial replication brought documents into the master. */
  keptToo: boolean;
  bootstrap: BootstrapResult | null;
  settingsBridge: SettingsBridge | null;
  settingsUnsubscribe: (() => void) | null;
  settings: SettingsSnapshot | null;
  liveSync: AnyLiveSync | null;
  reconcileAbort: AbortController | null;
  reconcileTasks: Promise<unknown>[];
  readModel: ReadModelLayer | null;
  readModelFailed: boolean;
  conflictStop: (() => Promise<void>) | null;
}

const emptyBuilt = (): Built => ({
  remote: null, plan: null, pullSelector: null, pullSince: undefined, discarded: null, snapshot: null, keptToo: false, bootstrap: null, settingsBridge: null, settingsUnsubscribe: null,
  settings: null, liveSync: null, reconcileAbort: null, reconcileTasks: [], readModel: null, readModelFailed: false, conflictStop: null,
});

const sameTarget = (a: SessionTarget | null, b: SessionTarget): boolean =>
  a !== null && a.role === b.role && a.baseUrl === b.baseUrl && (a.pairingKey ?? null) === (b.pairingKey ?? null);

export interface DisposeResult {
  ok: boolean;
  errors: { step: string; error: unknown }[];
}

/** Takes apart what an attach built, in this order; a failing closer is collected and the rest go on. */
async function disposeBuilt(b: Built, handle: AttachHandle): Promise<DisposeResult> {
  const closers: [string, () => unknown][] = [
    ["reconcile.abort", () => b.reconcileAbort?.abort()],
    ["settingsUnsubscribe", () => b.settingsUnsubscribe?.()],
    ["settingsBridge.stopWatching", () => b.settingsBridge?.stopWatching()],
    ["conflictListener.stop", () => b.conflictStop?.()],
    ["liveSync.cancel", () => b.liveSync?.cancel()],
    ["liveSync.stopped", () => b.liveSync?.stopped()],
    ["reconcile.stopped", () => Promise.allSettled(b.reconcileTasks)],
    ["readModel.stop", () => b.readModel?.stop()],
    ["remoteDb.close", () => (handle.state === "disposed" ? undefined : b.remote?.close())],
  ];
  const errors: { step: string; error: unknown }[] = [];
  for (const [step, close] of closers) {
    try {
      await close();
    } catch (error) {
      errors.push({ step, error });
    }
  }
  handle.dispose();
  return { ok: errors.length === 0, errors };
}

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
    const steps = this.attachSteps(target, built, handle, prepare.signal, report, gen, logStep);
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

  /** The attach's steps in order, each giving the words of its log line. */
  private attachSteps(
    target: SessionTarget,
    b: Built,
    handle: AttachHandle,
    signal: AbortSignal,
    report: (scope: string, e: unknown) => void,
    gen: number,
    logStep: (message: string) => void,
  ): [string, () => Promise<string>][] {
    const registry = this.o.registry;
    const satellite = target.role === "secondary";
    const conflicts = target.role === "primary" && this.o.watchConflicts !== null;
    const assertActive = () => {
      if (gen !== this.generation) throw new StaleAttachError(gen, this.generation, "initial-replication");
    };
    return [
      ["open-remote", async () => {
        b.remote = this.o.openRemote(target);
        return "uzak veritabanı açıldı";
      }],
      [satellite ? "initial-replication" : "absorb-daily", async () => {
        if (!satellite) {
          await absorbDailyDatabase(registry);
          const pull = await this.primaryPull(target, b.remote!, signal);
          if (pull === null) return "günlük veritabanı ana depoya alındı";
          b.pullSelector = pull.selector;
          // Pulled once before the screens judge the first sync: a filtered pull that is still scanning the hub's
          // history could otherwise look idle to them before the staff and the menu are in.
          this.attachPhase = "initial-replication";
          const before = (await registry.master.info()).update_seq;
          b.pullSince = await b.remote!.info().then((i) => i.update_seq, () => undefined);
          const replicate = this.o.initialReplication ?? initialReplication;
          const progress = (base: number) => (n: number) => {
            if (gen === this.generation) this.initialReplicationDocs = base + n;
          };
          // In two parts, so that the business-day documents need not make the hub read its whole history.
          const { docsWritten } = await replicate(registry.master, b.remote!, progress(0), pull.parts.whole, signal);
          await replicate(registry.master, b.remote!, progress(docsWritten), pull.parts.day, signal, pull.daySince === undefined ? {} : { since: pull.daySince });
          // What the live sync would have projected had it pulled these: the start-up load keeps the local stores.
          await this.projectPulled(before, report);
          return "açık günün verisi çekildi";
        }
        this.attachPhase = "initial-replication";
        const before = (await registry.master.info()).update_seq;
        b.plan = await initialSatelliteAttach({
          registry,
          remote: b.remote!,
          readAuthority: this.o.readAuthority,
          ...(this.o.initialReplication ? { initialReplication: this.o.initialReplication } : {}),
          onProgress: (n) => {
            if (gen === this.generation) this.initialReplicationDocs = n;
          },
          onDiscarded: (r) => void (b.discarded = r),
          signal,
          assertActive,
        });
        // The restaurant's settings came in with the master, before any live pull: the bootstrap brings them into
        // their local stores, or the satellite would never see printers set up before it paired.
        b.keptToo = (await registry.master.info()).update_seq !== before;
        return "ilk replikasyon bitti";
      }],
      ["bootstrap", async () => {
        this.attachPhase = "bootstrap";
        b.bootstrap = await this.o.bootstrap(registry, { includeConflicts: conflicts, onSnapshot: (s) => void (b.snapshot = s), keptToo: b.keptToo });
        return "yerel koleksiyonlar kuruldu";
      }],
      ["settings", async () => {
        this.attachPhase = "settings";
        const bridge = new SettingsBridge(registry.local.get("settings")!, target.role);
        b.settingsBridge = bridge;
        b.settingsUnsubscribe = bridge.subscribe((s) => {
          b.settings = s;
          if (handle.active) this.settings = s;
        });
        bridge.startWatching();
        await bridge.reload().catch((e: unknown) => report("settings-reload", e));
        return "ayarlar yüklendi";
      }],
      ["live-sync", async () => {
        this.attachPhase = "live-sync";
        if (satellite) {
          b.liveSync = new SatelliteLiveSync({
            registry, remote: b.remote!, project: this.o.project, plan: b.plan!, readAuthority: this.o.readAuthority,
            initialDiscarded: b.discarded, onError: (e) => report("sync", e),
            ...(this.o.startLiveSync ? { engine: this.o.startLiveSync } : {}),
          });
        } else {
          b.liveSync = (this.o.startLiveSync ?? startLiveSync)({
            local: registry.master, remote: b.remote!, registry, project: this.o.project,
            ...(b.pullSelector !== null ? { pullSelector: b.pullSelector } : {}),
            ...(b.pullSelector !== null && b.pullSince !== undefined ? { pullSince: b.pullSince } : {}),
          });
        }
        return satellite ? "uydu canlı senkronu kuruldu" : "canlı senkron kuruldu";
      }],
      ["reconcile", async () => {
        const push = this.o.reconcilePush ?? reconcilePushOnce;
        const abort = new AbortController();
        b.reconcileAbort = abort;
        b.reconcileTasks.push(push(registry.master, b.remote!, RECONCILE_VERSION, abort.signal));
        if (satellite && registry.daily !== null) b.reconcileTasks.push(push(registry.daily, b.remote!, RECONCILE_VERSION, abort.signal));
        return "uzlaştırma gönderimi başladı";
      }],
      ["read-model", async () => {
        logStep("canlı senkron başladı, okuma modeli kuruluyor");
        const options: ReadModelOptions = { master: registry.master, daily: satellite ? registry.daily : null, onError: (e) => report("read-model", e) };
        const layer = (this.o.readModel ?? ((x: ReadModelOptions) => new ReadModelLayer(x)))(options);
        b.readModel = layer;
        if (b.liveSync instanceof SatelliteLiveSync) b.liveSync.bindDailyReplaced((db, plan) => layer.replaceDailySource(db, { authority: plan.authority ?? null }));
        try {
          await layer.bootstrapAndStart(b.snapshot);
        } catch (e) {
          report("read-model", e);
          b.readModelFailed = true;
          await layer.stop().catch(swallow("readmodel.stop", undefined));
          return "okuma modeli kurulamadı";
        }
        return "okuma modeli kuruldu";
      }],
      ["conflict", async () => {
        const watch = this.o.watchConflicts;
        if (!conflicts || watch === null) return "çakışma dinleyicisi yok";
        b.conflictStop = watch(registry, b.snapshot, (resolved) => void this.projectResolved(resolved, report), (e) => report("conflict", e));
        return "çakışma dinleyicisi başladı";
      }],
    ];
  }

  /**
   * The primary's pull from its own hub follows the open business day (the hub keeps every closed day); a plan that
   * cannot be read leaves the pull whole, which costs time but loses nothing. A browser's cloud database is pulled whole.
   */
  private async primaryPull(
    target: SessionTarget,
    remote: PouchDatabase,
    signal: AbortSignal,
  ): Promise<{ selector: Record<string, unknown>; parts: NonNullable<ReturnType<typeof primaryPullParts>>; daySince: number | string | undefined } | null> {
    if (target.role !== "primary" || !target.pairingKey || this.o.readAuthority === null) return null;
    let plan: DayPlan;
    try {
      plan = await readDayPlan(remote, this.o.readAuthority, signal);
    } catch (e) {
      if (signal.aborted) throw e;
      log.warn(SESSION_TEXTS.planUnread, e);
      return null;
    }
    if (primaryPullParts(plan) === null) return null;
    // A hub that cannot say where the day starts has its business-day part read from the beginning and every
    // business-day event pulled: slower, whole.
    const bounds = await primaryDayBounds(remote, plan, signal).catch((e: unknown) => {
      if (signal.aborted) throw e;
      return {} as Awaited<ReturnType<typeof primaryDayBounds>>;
    });
    const parts = primaryPullParts(plan, bounds.dayEventsFrom)!;
    return { selector: primaryPullSelector(plan, bounds.dayEventsFrom)!, parts, daySince: bounds.since };
  }

  /** Projects into the local stores what came into the master after `since`, as a pulled batch is projected. */
  private async projectPulled(since: number | string | undefined, report: (scope: string, e: unknown) => void): Promise<void> {
    const { results } = await this.o.registry.master.changes({
      since: since ?? 0, include_docs: true, selector: { db_name: { $in: [...PERSISTENT_COLLECTIONS] } },
    });
    const docs = results.flatMap((r) => (r.doc ? [r.doc as PouchDoc] : []));
    if (docs.length === 0) return;
    const outcome = await this.o.project(docs, this.o.registry);
    if (outcome.failed.length > 0) report("projection", new Error(outcome.failed.map((f) => `${f.id}: ${f.error}`).join("; ")));
  }

  private async projectResolved(resolved: { docId: string }[], report: (scope: string, e: unknown) => void): Promise<void> {
    try {
      const { rows } = await this.o.registry.master.allDocs({ keys: resolved.map((r) => r.docId), include_docs: true });
      const docs = rows.flatMap((r) => (r.doc ? [r.doc] : []));
      const outcome = await this.o.project(docs, this.o.registry);
      if (outcome.failed.length > 0) report("conflict", new Error(outcome.failed.map((f) => `${f.id}: ${f.error}`).join("; ")));
    } catch (e) {
      report("conflict", e);
    }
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
