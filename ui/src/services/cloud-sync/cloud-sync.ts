// The primary's link with the cloud database. On the desktop the native cloud worker does the work and reports
// its state; in a browser the controller holds a grant of its own and points the live sync at the cloud database.
// Each start or stop begins a new run: callbacks of an older run find another run number and do nothing.
import { cloudTargetRecord, readRecord } from "../../domain/device/records";
import type { Cancel, Timers } from "../../shared/timers";
import type { CredentialsPort, DeviceCredentials, IdentityLog, SecretStore } from "../device-identity";
import type { CouchGrant, DeviceResult } from "../../infrastructure/platform-client";
import { grantTarget, isFinal, LINK_TIMING, renewalDelayMs, stopsForGood, type LinkState, isLinkState } from "./link-states";

export const CLOUD_TARGET_KEY = "platform_cloud_sync_target";

export interface SyncTelemetry {
  pendingChanges: number | null;
  deniedCount: number;
  lastPushAt: string | null;
}

export interface CloudPlatform {
  couchToken(token: string): Promise<DeviceResult<CouchGrant>>;
  heartbeat(token: string, sync: SyncTelemetry): Promise<DeviceResult<unknown>>;
}

export interface NativeCloud {
  configurePrimaryCloud(config: unknown): Promise<void>;
  triggerPrimaryCloudCheck(): Promise<void>;
  triggerPrimaryCloudHeartbeat(): Promise<void>;
  onPrimaryCloudState(fn: (payload: unknown) => void): () => void;
}

export interface CloudSyncOptions {
  credentials: CredentialsPort;
  platform: CloudPlatform;
  setRemoteSync(target: { url: string; token: string } | null): Promise<void>;
  /** Present on the desktop: the native worker does the syncing. */
  native: NativeCloud | null;
  store: SecretStore;
  telemetry: () => Promise<SyncTelemetry | null>;
  timers: Timers;
  log: IdentityLog;
  platformBase: string;
  appVersion: string;
}

export class CloudSync {
  private current: LinkState = "idle";
  private started = false;
  private run = 0;
  private renewal: Cancel | null = null;
  private beatTimer: Cancel | null = null;
  private nativeOff: (() => void) | null = null;
  private validUntil = 0;
  private target: string | null = null;
  private tokenStepRunning = false;
  private lastManualCheck = -Infinity;
  private heartbeatRunning = false;
  private rejectionRunning = false;
  private readonly listeners = new Set<(s: LinkState) => void>();

  constructor(private readonly o: CloudSyncOptions) {}

  get state(): LinkState {
    return this.current;
  }

  onStateChange(listener: (s: LinkState) => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  private setState(s: LinkState): void {
    if (s === this.current) return;
    this.current = s;
    for (const l of [...this.listeners]) {
      try {
        l(s);
      } catch (e) {
        this.o.log.warn("Bulut senkron durumu bildirilemedi", e);
      }
    }
  }

  private isCurrent(run: number): boolean {
    return this.started && run === this.run;
  }

  private cancelTimers(): void {
    this.renewal?.();
    this.renewal = null;
    this.beatTimer?.();
    this.beatTimer = null;
  }

  start(): void {
    if (this.started) return;
    this.started = true;
    const run = ++this.run;
    this.setState("connecting");
    if (this.o.native) void this.startNative(run, this.o.native);
    else void this.tokenStep(run);
  }

  stop(): void {
    this.started = false;
    this.run += 1;
    this.cancelTimers();
    this.nativeOff?.();
    this.nativeOff = null;
    this.validUntil = 0;
    this.target = null;
    if (this.o.native) this.o.native.configurePrimaryCloud(null).catch((e) => this.o.log.warn("cloud.native_stop", e));
    this.setState("idle");
  }

  async checkNow(): Promise<void> {
    if (!this.started) return;
    if (this.o.native) return this.o.native.triggerPrimaryCloudCheck().catch((e) => this.o.log.warn("cloud.native_check", e));
    const now = this.o.timers.nowMs();
    if (this.tokenStepRunning || now - this.lastManualCheck < LINK_TIMING.manualCheckGapMs) return;
    this.lastManualCheck = now;
    await this.tokenStep(this.run);
  }

  async refreshNow(): Promise<void> {
    if (!this.started) return;
    if (this.o.native) return this.o.native.triggerPrimaryCloudHeartbeat().catch((e) => this.o.log.warn("cloud.native_heartbeat", e));
    const creds = await this.readCredentials();
    if (creds !== null && creds !== "failed") await this.heartbeat(this.run, creds, false);
  }

  /** The address a browser session syncs with; the location's last known one when no grant is in hand. */
  waitForTarget(ms: number): Promise<string | null> {
    if (this.current === "active" && this.target !== null) return Promise.resolve(this.target);
    return new Promise((resolve) => {
      let settled = false;
      const finish = (s: LinkState | "timeout") => {
        if (settled) return;
        if (s !== "timeout" && s !== "active" && !isFinal(s)) return;
        if (s === "active" && this.target === null) return;
        settled = true;
        off();
        cancel();
        if (s === "active") resolve(this.target);
        else if (s !== "timeout" && stopsForGood(s)) resolve(null);
        else void this.storedTarget().then(resolve);
      };
      const off = this.onStateChange(finish);
      const cancel = this.o.timers.after(() => finish("timeout"), ms);
      if (isFinal(this.current)) finish(this.current);
    });
  }

  private async storedTarget(): Promise<string | null> {
    try {
      const creds = await this.o.credentials.current();
      if (creds === null) return null;
      const rec = readRecord(cloudTargetRecord, await this.o.store.read(CLOUD_TARGET_KEY));
      return rec !== null && rec.locationId === creds.locationId ? rec.url : null;
    } catch (e) {
      this.o.log.warn("Son bulut senkron adresi okunamadı", e);
      return null;
    }
  }

  private async readCredentials(): Promise<DeviceCredentials | null | "failed"> {
    try {
      return await this.o.credentials.current();
    } catch (e) {
      this.o.log.warn("Cihaz kimliği okunamadı", e);
      return "failed";
    }
  }

  // ---- desktop: the native cloud worker ----

  private async startNative(run: number, native: NativeCloud): Promise<void> {
    this.nativeOff = native.onPrimaryCloudState((payload) => {
      if (!this.isCurrent(run)) return;
      const p = payload as { state?: unknown; unauthorizedProblem?: unknown } | null;
      if (typeof p?.unauthorizedProblem === "string") return void this.nativeRejection(run, p.unauthorizedProblem);
      if (!isLinkState(p?.state)) return;
      this.setState(p.state);
      if (stopsForGood(p.state)) this.markStopped();
    });
    const creds = await this.readCredentials();
    if (!this.isCurrent(run)) return;
    if (creds === "failed") return this.setState("offline");
    if (creds === null) {
      this.markStopped();
      native.configurePrimaryCloud(null).catch((e) => this.o.log.warn("cloud.native_stop", e));
      return this.setState("no-device");
    }
    try {
      await native.configurePrimaryCloud({
        baseUrl: this.o.platformBase,
        deviceToken: creds.token,
        locationId: creds.locationId,
        appVersion: this.o.appVersion,
        canSync: true,
      });
    } catch (e) {
      this.o.log.warn("Ana kasa bulut işçisi yapılandırılamadı", e);
      if (this.isCurrent(run)) this.setState("offline");
    }
  }

  private async nativeRejection(run: number, problem: string): Promise<void> {
    if (this.rejectionRunning) return;
    this.rejectionRunning = true;
    try {
      const creds = await this.readCredentials();
      if (creds !== null && creds !== "failed") await this.o.credentials.rejected(creds.token, problem);
      const after = await this.readCredentials();
      if (!this.isCurrent(run)) return;
      if (after === null) {
        this.markStopped();
        this.o.native?.configurePrimaryCloud(null).catch((e) => this.o.log.warn("cloud.native_stop", e));
        this.setState("revoked");
      } else this.setState("offline");
    } finally {
      this.rejectionRunning = false;
    }
  }

  /** Stopped without the new run a `stop()` begins, so the final state stays visible. */
  private markStopped(): void {
    this.started = false;
    this.cancelTimers();
    this.nativeOff?.();
    this.nativeOff = null;
  }

  // ---- browser: a grant of its own ----

  private schedule(run: number, ms: number): void {
    this.renewal?.();
    this.renewal = this.o.timers.after(() => {
      if (this.isCurrent(run)) void this.tokenStep(run);
    }, ms);
  }

  private async stopWith(state: LinkState): Promise<void> {
    try {
      await this.o.setRemoteSync(null);
    } catch (e) {
      this.o.log.warn("Bulut senkronu durdurulamadı", e);
    }
    this.target = null;
    this.markStopped();
    this.setState(state);
  }

  private transient(run: number): void {
    this.setState(this.o.timers.nowMs() < this.validUntil ? "active" : "offline");
    this.schedule(run, LINK_TIMING.transientRetryMs);
  }

  private async tokenStep(run: number): Promise<void> {
    if (!this.isCurrent(run) || this.tokenStepRunning) return;
    this.tokenStepRunning = true;
    try {
      await this.tokenStepOnce(run);
    } finally {
      this.tokenStepRunning = false;
    }
  }

  private async tokenStepOnce(run: number): Promise<void> {
    const creds = await this.readCredentials();
    if (!this.isCurrent(run)) return;
    if (creds === "failed") return this.transient(run);
    if (creds === null) return this.stopWith("no-device");
    const r = await this.o.platform.couchToken(creds.token);
    if (!this.isCurrent(run)) return;
    switch (r.kind) {
      case "ok":
        if (await this.applyGrant(run, creds, r.value)) {
          await this.heartbeat(run, creds, false);
          this.armHeartbeat(run, creds);
        }
        return;
      case "forbidden":
        await this.heartbeat(run, creds, false);
        if (!this.isCurrent(run)) return;
        if (r.problem === "device-not-main") return this.stopWith("not-main");
        try {
          await this.o.setRemoteSync(null);
        } catch (e) {
          this.o.log.warn("Bulut senkronu durdurulamadı", e);
        }
        this.target = null;
        this.validUntil = 0;
        this.setState(r.problem === "app-version-unsupported" ? "upgrade-required" : "suspended");
        this.beatTimer?.();
        this.beatTimer = null;
        return this.schedule(run, LINK_TIMING.finalRetryMs);
      case "unauthorized": {
        await this.o.credentials.rejected(creds.token, r.problem);
        const after = await this.readCredentials();
        if (!this.isCurrent(run)) return;
        if (after === null) return this.stopWith("revoked");
        this.setState("offline");
        return this.schedule(run, LINK_TIMING.transientRetryMs);
      }
      case "conflict":
        await this.heartbeat(run, creds, false);
        return this.isCurrent(run) ? this.transient(run) : undefined;
      case "error":
        this.o.log.warn("Bulut senkron belirteci alınamadı", r.cause);
        return this.transient(run);
      default:
        return this.transient(run);
    }
  }

  private async applyGrant(run: number, creds: DeviceCredentials, grant: CouchGrant): Promise<boolean> {
    let url: string;
    try {
      url = grantTarget(grant.url, grant.dbName);
      await this.o.setRemoteSync({ url, token: grant.token });
    } catch (e) {
      this.o.log.warn("Bulut senkron hedefi kurulamadı", e);
      if (this.isCurrent(run)) {
        this.setState("offline");
        this.schedule(run, LINK_TIMING.transientRetryMs);
      }
      return false;
    }
    if (!this.isCurrent(run)) return false;
    if (url !== this.target) {
      this.target = url;
      this.o.store.write(CLOUD_TARGET_KEY, JSON.stringify({ locationId: creds.locationId, url })).catch((e) => this.o.log.warn("cloud.target_write", e));
    }
    const now = this.o.timers.nowMs();
    const delay = renewalDelayMs(grant.expiresAt, now);
    this.validUntil = now + delay + LINK_TIMING.renewalMarginMs;
    this.setState("active");
    this.schedule(run, delay);
    return true;
  }

  private armHeartbeat(run: number, creds: DeviceCredentials): void {
    this.beatTimer?.();
    this.beatTimer = this.o.timers.after(() => {
      this.beatTimer = null;
      if (!this.isCurrent(run) || this.current !== "active") return;
      void this.heartbeat(run, creds, true).then(() => {
        if (this.isCurrent(run) && this.current === "active") this.armHeartbeat(run, creds);
      });
    }, LINK_TIMING.heartbeatMs);
  }

  private async heartbeat(run: number, creds: DeviceCredentials, fromTimer: boolean): Promise<void> {
    if (this.heartbeatRunning) return;
    this.heartbeatRunning = true;
    try {
      const sync = await this.o.telemetry();
      if (sync === null || !this.isCurrent(run)) return;
      const r = await this.o.platform.heartbeat(creds.token, sync);
      if (r.kind === "error") this.o.log.warn("Cihaz kalp atışı gönderilemedi", r.cause);
      if (r.kind === "forbidden" && fromTimer && this.isCurrent(run)) void this.tokenStep(run);
    } finally {
      this.heartbeatRunning = false;
    }
  }
}
