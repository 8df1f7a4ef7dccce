// A session's life: attach the data layer (two tries), watch the primary link, keep the status fresh, and settle
// the first synchronisation that the staff login waits on. `start` aborts any start before it.
import type { EntryCheck } from "../../services/staff";
import { Observable } from "../../shared/observable";
import type { Cancel, Timers } from "../../shared/timers";
import type { SyncGate } from "../../shared/sync-gate";
import { firstSyncGate, INITIAL_LEGACY_STATUS, sameStatus, syncQuiet, type LegacyStatus } from "./first-sync";
import type { Session } from "./shell-state";

export const LIFECYCLE_TEXTS = {
  attachFailedLog: "Legacy veri katmanı bağlanamadı (2 deneme sonrası)",
  settleFailed: "Bağlanma sonrası ilk senkron tamamlanamadı",
  settled: "ilk senkron duruldu",
  virtualTablesLater: "[oturum] ilk senkron tamamlanmadı; sanal masa denetimi sonraki açılışa kaldı",
} as const;
export const attachFailedBanner = (text: string) => `Veri katmanı bağlanamadı: ${text}`;
const stillAttaching = (s: number, step: string) => `[oturum] bağlanma ${s} sn'dir sürüyor; son adım: ${step}`;

export const ATTACH_TRIES = 2;
export const ATTACH_RETRY_MS = 150;
export const ATTACH_WARN_MS = 30_000;
export const SETTLE_POLL_MS = 400;
export const SETTLE_QUIET_MS = 1_500;
export const SETTLE_LIMIT_MS = 45_000;
export const STATUS_POLL_MS = 1_000;

/** The data session as the frame uses it. */
export interface DataSessionPort {
  attach(session: { role: string; baseUrl: string; pairingKey: string | null }, signal: AbortSignal): Promise<void>;
  detach(): Promise<void>;
  status(): LegacyStatus;
  activateReadModel(): unknown;
  dropReadModel(): void;
  readModelFeedState(): string;
}

export interface LifecycleDeps {
  data: DataSessionPort;
  remoteSyncStatus: (session: Session) => Promise<unknown>;
  watchLink: (session: Session) => () => void;
  syncPrinterAllowlist: () => Promise<unknown>;
  checkEntry: () => Promise<EntryCheck>;
  notifyError: (text: string) => void;
  describe: (failure: unknown) => string;
  info: (text: string) => void;
  warn: (text: string, failure?: unknown) => void;
  timers: Timers;
  /**
   * Work that waits for the session's local store to be ready (the primary's system tables, its day-close
   * recovery, its stock receipts): after the first synchronisation, whether or not the cloud answered.
   */
  afterFirstSync?: (session: Session) => Promise<void>;
  /** The periodic jobs of a session (outbox delivery, the diagnostics' master poll); the result stops them. */
  sessionJobs?: (session: Session) => () => void;
}

export class Lifecycle {
  readonly activeReadModel = new Observable<unknown>(null);
  readonly legacyStatus = new Observable<LegacyStatus>(INITIAL_LEGACY_STATUS, sameStatus);
  readonly initialSyncPending = new Observable(false);
  readonly readModelFeedState = new Observable("stopped");
  staffPresentAtAttach = false;
  initialSyncCompleted = false;
  private abort: AbortController | null = null;
  private generation = 0;

  constructor(private readonly d: LifecycleDeps) {}

  setStatus(status: LegacyStatus): void {
    this.legacyStatus.set(status);
  }

  start(session: Session): () => void {
    this.abort?.abort();
    const abort = new AbortController();
    this.abort = abort;
    const generation = ++this.generation;
    this.staffPresentAtAttach = false;
    this.initialSyncCompleted = false;
    this.initialSyncPending.set(true);
    void this.attach(session, abort.signal, generation);
    const unwatch = this.d.watchLink(session);
    const stopJobs = this.d.sessionJobs?.(session) ?? (() => undefined);
    const poll = this.d.timers.every(() => {
      this.setStatus(this.d.data.status());
      this.readModelFeedState.set(this.d.data.readModelFeedState());
    }, STATUS_POLL_MS);
    return () => {
      abort.abort();
      poll();
      stopJobs();
      unwatch();
      this.d.data.dropReadModel();
      this.activeReadModel.set(null);
      this.readModelFeedState.set("stopped");
      this.staffPresentAtAttach = false;
      this.initialSyncCompleted = false;
      void this.d.data.detach().then(
        () => this.setStatus(this.d.data.status()),
        (e) => this.d.warn("[oturum] veri katmanı ayrılamadı", e),
      );
    };
  }

  async reattach(session: Session): Promise<void> {
    const abort = new AbortController();
    this.abort?.abort();
    this.abort = abort;
    await this.attach(session, abort.signal, ++this.generation);
  }

  /**
   * The hub's cloud link, as far as this register's first sync waits on it. A satellite's data comes from the
   * primary's hub, not the cloud: the primary's import of its history, or its internet being down, must not keep a
   * satellite that holds its staff from signing in (after a takeover that import runs for minutes).
   */
  private async cloudLinkFor(session: Session): Promise<unknown> {
    return session.role === "secondary" ? null : this.d.remoteSyncStatus(session);
  }

  async initialSyncGate(session: Session): Promise<SyncGate> {
    const gate = firstSyncGate(this.d.data.status(), await this.cloudLinkFor(session));
    if (gate.complete) this.initialSyncCompleted = true;
    return gate;
  }

  async isInitialSyncComplete(session: Session): Promise<boolean> {
    return (await this.initialSyncGate(session)).complete;
  }

  private sleep(ms: number, signal: AbortSignal): Promise<void> {
    return new Promise((resolve) => {
      const cancel = this.d.timers.after(resolve, ms);
      signal.addEventListener("abort", () => (cancel(), resolve()), { once: true });
    });
  }

  private async attach(session: Session, signal: AbortSignal, generation: number): Promise<void> {
    const began = this.d.timers.nowMs();
    let step = "başlamadı";
    const mark = (name: string) => {
      step = name;
      this.d.info(`[oturum] ${name} (${this.d.timers.nowMs() - began} ms)`);
    };
    const warnTimer: Cancel = this.d.timers.every(
      () => this.d.warn(stillAttaching(Math.round((this.d.timers.nowMs() - began) / 1000), step)),
      ATTACH_WARN_MS,
    );
    try {
      let failure: unknown = null;
      for (let n = 1; n <= ATTACH_TRIES && !signal.aborted; n++) {
        if (n > 1) await this.sleep(ATTACH_RETRY_MS, signal);
        if (signal.aborted) return;
        try {
          mark(`bağlanma başladı, deneme ${n}`);
          await this.d.data.attach({ role: session.role, baseUrl: session.baseUrl, pairingKey: session.pairingKey }, signal);
          mark("veri katmanı bağlandı");
          this.activeReadModel.set(this.d.data.activateReadModel());
          await this.d.syncPrinterAllowlist().catch((e) => this.d.warn("[oturum] yazıcı izin listesi eşitlenemedi", e));
          mark("yazıcı izin listesi");
          failure = null;
          break;
        } catch (e) {
          failure = e;
        }
      }
      if (signal.aborted) return;
      if (failure !== null) {
        this.d.warn(LIFECYCLE_TEXTS.attachFailedLog, failure);
        this.d.notifyError(attachFailedBanner(this.d.describe(failure)));
        return;
      }
      const entry = await this.d.checkEntry();
      mark(`personel girişi: ${entry.kind}`);
      this.staffPresentAtAttach = entry.kind === "required" || entry.kind === "not_required";
      const settling = this.settle(session, signal, generation).catch((e) => this.d.warn(LIFECYCLE_TEXTS.settleFailed, e));
      if (!this.staffPresentAtAttach) await settling;
    } finally {
      warnTimer();
      if (!signal.aborted) {
        this.setStatus(this.d.data.status());
        this.initialSyncPending.set(false);
      }
    }
  }

  private async settle(session: Session, signal: AbortSignal, generation: number): Promise<void> {
    const began = this.d.timers.nowMs();
    let quietSince: number | null = null;
    while (!signal.aborted && this.d.timers.nowMs() - began < SETTLE_LIMIT_MS) {
      const now = this.d.timers.nowMs();
      if (syncQuiet(this.d.data.status(), await this.cloudLinkFor(session))) {
        quietSince ??= now;
        if (now - quietSince >= SETTLE_QUIET_MS) break;
      } else {
        quietSince = null;
      }
      await this.sleep(SETTLE_POLL_MS, signal);
    }
    if (signal.aborted || generation !== this.generation) return;
    this.d.info(`[oturum] ${LIFECYCLE_TEXTS.settled}`);
    const gate = await this.initialSyncGate(session);
    // A cloud link that is down or still busy leaves the local store as ready as ever: the work that needs only
    // that store runs now, not at a next start.
    const localReady = gate.complete || gate.block === "remote-failed" || gate.block === "remote-busy";
    if (localReady && this.d.afterFirstSync && !signal.aborted) await this.d.afterFirstSync(session);
    // Without the local store's data the primary's virtual tables are not checked; that waits for the next start.
    else if (!localReady && session.role === "primary") this.d.warn(LIFECYCLE_TEXTS.virtualTablesLater);
    await this.d.syncPrinterAllowlist().catch((e) => this.d.warn("[oturum] yazıcı izin listesi eşitlenemedi", e));
  }
}
