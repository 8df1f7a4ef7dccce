// The attach's phases, one named function each, in the order the session runs them: open the remote, bring in the
// open day (a primary's bounded pull, a satellite's initial replication), build the local collections, load the
// settings, start the live sync and the reconcile push, build the read model, listen for conflicts. Each step
// writes what it built into the attach's `Built`, which the session commits, or takes apart if the attach lost.
import { swallow } from "../../shared/swallowed";
import { log } from "../../infrastructure/log";
import {
  initialReplication,
  reconcilePushOnce,
  startLiveSync,
  type LiveSync,
  PERSISTENT_COLLECTIONS,
  type PouchDatabase,
  type PouchDoc,
} from "../../infrastructure/pouchdb";
import {
  absorbDailyDatabase,
  initialSatelliteAttach,
  primaryDayBounds,
  primaryPullParts,
  primaryPullSelector,
  readDayPlan,
  SatelliteLiveSync,
  type DayPlan,
  type DiscardedUnsentReport,
} from "../day-plan";
import type { BootstrapResult, MasterSnapshot } from "../projection";
import { ReadModelLayer, type ReadModelOptions } from "../read-model";
import type { AttachHandle, StaleAttachError } from "./attach-handle";
import type { AttachPhase, DataSessionOptions, SessionTarget } from "./data-session";
import { SettingsBridge, type SettingsSnapshot } from "./settings-bridge";

export const RECONCILE_VERSION = "0.1.19";

export const ATTACH_TEXTS = {
  planUnread: "[attach] iş günü planı okunamadı; ana kasa tüm veriyi çekiyor",
} as const;

export type AnyLiveSync = LiveSync | SatelliteLiveSync;

/** What one attach built; the session takes it over at the commit. */
export interface Built {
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

export const emptyBuilt = (): Built => ({
  remote: null, plan: null, pullSelector: null, pullSince: undefined, discarded: null, snapshot: null, keptToo: false, bootstrap: null, settingsBridge: null, settingsUnsubscribe: null,
  settings: null, liveSync: null, reconcileAbort: null, reconcileTasks: [], readModel: null, readModelFailed: false, conflictStop: null,
});

export interface DisposeResult {
  ok: boolean;
  errors: { step: string; error: unknown }[];
}

/** Takes apart what an attach built, in this order; a failing closer is collected and the rest go on. */
export async function disposeBuilt(b: Built, handle: AttachHandle): Promise<DisposeResult> {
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

/** What the steps of one attach share: the session's options, what is being built, and the session's state. */
export interface AttachRun {
  o: DataSessionOptions;
  target: SessionTarget;
  b: Built;
  handle: AttachHandle;
  signal: AbortSignal;
  report: (scope: string, e: unknown) => void;
  /** Whether this attach is still the session's newest. */
  current: () => boolean;
  stale: (scope: string) => StaleAttachError;
  setPhase: (phase: AttachPhase) => void;
  setProgress: (docs: number) => void;
  /** The settings as the committed session shows them. */
  showSettings: (settings: SettingsSnapshot) => void;
  logStep: (message: string) => void;
}

const isSatellite = (r: AttachRun) => r.target.role === "secondary";
const watchesConflicts = (r: AttachRun) => r.target.role === "primary" && r.o.watchConflicts !== null;

/** The attach's steps in order, each giving the words of its log line. */
export function attachSteps(r: AttachRun): [string, () => Promise<string>][] {
  const satellite = isSatellite(r);
  return [
    ["open-remote", () => openRemote(r)],
    [satellite ? "initial-replication" : "absorb-daily", () => (satellite ? replicateToSatellite(r) : pullOpenDay(r))],
    ["bootstrap", () => bootstrapCollections(r)],
    ["settings", () => loadSettings(r)],
    ["live-sync", () => startSync(r)],
    ["reconcile", () => startReconcile(r)],
    ["read-model", () => buildReadModel(r)],
    ["conflict", () => listenForConflicts(r)],
  ];
}

async function openRemote(r: AttachRun): Promise<string> {
  r.b.remote = r.o.openRemote(r.target);
  return "uzak veritabanı açıldı";
}

/** A primary: the daily database into the master, then the open day's part of the hub pulled once. */
async function pullOpenDay(r: AttachRun): Promise<string> {
  const { b, o } = r;
  const registry = o.registry;
  await absorbDailyDatabase(registry);
  const pull = await primaryPull(r, b.remote!);
  if (pull === null) return "günlük veritabanı ana depoya alındı";
  b.pullSelector = pull.selector;
  // Pulled once before the screens judge the first sync: a filtered pull that is still scanning the hub's
  // history could otherwise look idle to them before the staff and the menu are in.
  r.setPhase("initial-replication");
  const before = (await registry.master.info()).update_seq;
  b.pullSince = await b.remote!.info().then((i) => i.update_seq, () => undefined);
  const replicate = o.initialReplication ?? initialReplication;
  const progress = (base: number) => (n: number) => {
    if (r.current()) r.setProgress(base + n);
  };
  // In two parts, so that the business-day documents need not make the hub read its whole history.
  const { docsWritten } = await replicate(registry.master, b.remote!, progress(0), pull.parts.whole, r.signal);
  await replicate(registry.master, b.remote!, progress(docsWritten), pull.parts.day, r.signal, pull.daySince === undefined ? {} : { since: pull.daySince });
  // What the live sync would have projected had it pulled these: the start-up load keeps the local stores.
  await projectPulled(r, before);
  return "açık günün verisi çekildi";
}

async function replicateToSatellite(r: AttachRun): Promise<string> {
  const { b, o } = r;
  const registry = o.registry;
  r.setPhase("initial-replication");
  const before = (await registry.master.info()).update_seq;
  b.plan = await initialSatelliteAttach({
    registry,
    remote: b.remote!,
    readAuthority: o.readAuthority,
    ...(o.initialReplication ? { initialReplication: o.initialReplication } : {}),
    onProgress: (n) => {
      if (r.current()) r.setProgress(n);
    },
    onDiscarded: (report) => void (b.discarded = report),
    signal: r.signal,
    assertActive: () => {
      if (!r.current()) throw r.stale("initial-replication");
    },
  });
  // The restaurant's settings came in with the master, before any live pull: the bootstrap brings them into
  // their local stores, or the satellite would never see printers set up before it paired.
  b.keptToo = (await registry.master.info()).update_seq !== before;
  return "ilk replikasyon bitti";
}

async function bootstrapCollections(r: AttachRun): Promise<string> {
  const { b } = r;
  r.setPhase("bootstrap");
  b.bootstrap = await r.o.bootstrap(r.o.registry, { includeConflicts: watchesConflicts(r), onSnapshot: (s) => void (b.snapshot = s), keptToo: b.keptToo });
  return "yerel koleksiyonlar kuruldu";
}

async function loadSettings(r: AttachRun): Promise<string> {
  const { b } = r;
  r.setPhase("settings");
  const bridge = new SettingsBridge(r.o.registry.local.get("settings")!, r.target.role);
  b.settingsBridge = bridge;
  b.settingsUnsubscribe = bridge.subscribe((s) => {
    b.settings = s;
    if (r.handle.active) r.showSettings(s);
  });
  bridge.startWatching();
  await bridge.reload().catch((e: unknown) => r.report("settings-reload", e));
  return "ayarlar yüklendi";
}

async function startSync(r: AttachRun): Promise<string> {
  const { b, o } = r;
  const registry = o.registry;
  r.setPhase("live-sync");
  if (isSatellite(r)) {
    b.liveSync = new SatelliteLiveSync({
      registry, remote: b.remote!, project: o.project, plan: b.plan!, readAuthority: o.readAuthority,
      initialDiscarded: b.discarded, onError: (e) => r.report("sync", e),
      ...(o.startLiveSync ? { engine: o.startLiveSync } : {}),
    });
    return "uydu canlı senkronu kuruldu";
  }
  b.liveSync = (o.startLiveSync ?? startLiveSync)({
    local: registry.master, remote: b.remote!, registry, project: o.project,
    ...(b.pullSelector !== null ? { pullSelector: b.pullSelector } : {}),
    ...(b.pullSelector !== null && b.pullSince !== undefined ? { pullSince: b.pullSince } : {}),
  });
  return "canlı senkron kuruldu";
}

async function startReconcile(r: AttachRun): Promise<string> {
  const { b, o } = r;
  const registry = o.registry;
  const push = o.reconcilePush ?? reconcilePushOnce;
  const abort = new AbortController();
  b.reconcileAbort = abort;
  b.reconcileTasks.push(push(registry.master, b.remote!, RECONCILE_VERSION, abort.signal));
  if (isSatellite(r) && registry.daily !== null) b.reconcileTasks.push(push(registry.daily, b.remote!, RECONCILE_VERSION, abort.signal));
  return "uzlaştırma gönderimi başladı";
}

async function buildReadModel(r: AttachRun): Promise<string> {
  const { b, o } = r;
  r.logStep("canlı senkron başladı, okuma modeli kuruluyor");
  const options: ReadModelOptions = { master: o.registry.master, daily: isSatellite(r) ? o.registry.daily : null, onError: (e) => r.report("read-model", e) };
  const layer = (o.readModel ?? ((x: ReadModelOptions) => new ReadModelLayer(x)))(options);
  b.readModel = layer;
  if (b.liveSync instanceof SatelliteLiveSync) b.liveSync.bindDailyReplaced((db, plan) => layer.replaceDailySource(db, { authority: plan.authority ?? null }));
  try {
    await layer.bootstrapAndStart(b.snapshot);
  } catch (e) {
    r.report("read-model", e);
    b.readModelFailed = true;
    await layer.stop().catch(swallow("readmodel.stop", undefined));
    return "okuma modeli kurulamadı";
  }
  return "okuma modeli kuruldu";
}

async function listenForConflicts(r: AttachRun): Promise<string> {
  const watch = r.o.watchConflicts;
  if (!watchesConflicts(r) || watch === null) return "çakışma dinleyicisi yok";
  r.b.conflictStop = watch(r.o.registry, r.b.snapshot, (resolved) => void projectResolved(r, resolved), (e) => r.report("conflict", e));
  return "çakışma dinleyicisi başladı";
}

/**
 * The primary's pull from its own hub follows the open business day (the hub keeps every closed day); a plan that
 * cannot be read leaves the pull whole, which costs time but loses nothing. A browser's cloud database is pulled whole.
 */
async function primaryPull(
  r: AttachRun,
  remote: PouchDatabase,
): Promise<{ selector: Record<string, unknown>; parts: NonNullable<ReturnType<typeof primaryPullParts>>; daySince: number | string | undefined } | null> {
  const { target, signal } = r;
  if (target.role !== "primary" || !target.pairingKey || r.o.readAuthority === null) return null;
  let plan: DayPlan;
  try {
    plan = await readDayPlan(remote, r.o.readAuthority, signal);
  } catch (e) {
    if (signal.aborted) throw e;
    log.warn(ATTACH_TEXTS.planUnread, e);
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
async function projectPulled(r: AttachRun, since: number | string | undefined): Promise<void> {
  const { results } = await r.o.registry.master.changes({
    since: since ?? 0, include_docs: true, selector: { db_name: { $in: [...PERSISTENT_COLLECTIONS] } },
  });
  const docs = results.flatMap((change) => (change.doc ? [change.doc as PouchDoc] : []));
  if (docs.length === 0) return;
  const outcome = await r.o.project(docs, r.o.registry);
  if (outcome.failed.length > 0) r.report("projection", new Error(outcome.failed.map((f) => `${f.id}: ${f.error}`).join("; ")));
}

async function projectResolved(r: AttachRun, resolved: { docId: string }[]): Promise<void> {
  try {
    const { rows } = await r.o.registry.master.allDocs({ keys: resolved.map((x) => x.docId), include_docs: true });
    const docs = rows.flatMap((row) => (row.doc ? [row.doc] : []));
    const outcome = await r.o.project(docs, r.o.registry);
    if (outcome.failed.length > 0) r.report("conflict", new Error(outcome.failed.map((f) => `${f.id}: ${f.error}`).join("; ")));
  } catch (e) {
    r.report("conflict", e);
  }
}
