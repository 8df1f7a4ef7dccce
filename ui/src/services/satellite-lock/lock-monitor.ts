// A satellite works only while it reaches its primary: a probe every few seconds, and after repeated failures (or
// the primary refusing the pairing) the register locks until a good probe.
import { SatelliteLockedError } from "../../shared/error-kinds";
import { Observable, type Unsubscribe } from "../../shared/observable";
import type { Cancel, Timers } from "../../shared/timers";

export type LockReason = "revoked" | "primary-unreachable" | "no-network";
export type LockState = { kind: "linked" } | { kind: "locked"; reason: LockReason };
export type ProbeResult = "ok" | "revoked" | "unreachable";

export interface WatchedSession {
  role: string;
  baseUrl: string;
  pairingKey?: string | null;
}

export interface LockMonitorOptions {
  probe: (session: WatchedSession, timeoutMs: number) => Promise<ProbeResult>;
  /** The native `network_status`: "connected" when a network is up. */
  networkStatus: () => Promise<string>;
  timers: Timers;
  intervalMs?: number;
  timeoutMs?: number;
  failuresToLock?: number;
}

const LINKED: LockState = { kind: "linked" };
const sameState = (a: LockState, b: LockState) => a.kind === b.kind && (a.kind === "linked" || a.reason === (b as { reason: LockReason }).reason);

export class LockMonitor {
  readonly state = new Observable<LockState>(LINKED, sameState);
  private lastReached: number | null = null;
  private generation = 0;
  private failures = 0;
  private running = false;
  private readonly intervalMs: number;
  private readonly timeoutMs: number;
  private readonly failuresToLock: number;

  constructor(private readonly o: LockMonitorOptions) {
    this.intervalMs = o.intervalMs ?? 3_000;
    this.timeoutMs = o.timeoutMs ?? 2_000;
    this.failuresToLock = o.failuresToLock ?? 3;
  }

  lastReachedAt(): number | null {
    return this.lastReached;
  }

  isLocked(): boolean {
    return this.state.get().kind === "locked";
  }

  assertUnlocked(): void {
    const s = this.state.get();
    if (s.kind === "locked") throw new SatelliteLockedError(s.reason);
  }

  subscribe(run: (s: LockState) => void): Unsubscribe {
    return this.state.subscribe(run);
  }

  /** Watches a satellite's link to its primary; other roles are not watched. */
  watch(session: WatchedSession): () => void {
    const generation = this.reset();
    if (session.role !== "secondary") return () => this.stopIf(generation);
    const stop: Cancel = this.o.timers.every(() => void this.tick(session, generation), this.intervalMs);
    return () => {
      stop();
      this.stopIf(generation);
    };
  }

  private reset(): number {
    this.failures = 0;
    this.running = false;
    this.state.set(LINKED);
    return ++this.generation;
  }

  private stopIf(generation: number): void {
    if (this.generation === generation) this.reset();
  }

  private async tick(session: WatchedSession, generation: number): Promise<void> {
    if (this.running) return;
    this.running = true;
    let result: ProbeResult;
    try {
      result = await this.timedProbe(session);
    } catch {
      result = "unreachable";
    } finally {
      if (this.generation === generation) this.running = false;
    }
    if (this.generation !== generation) return;
    await this.handle(result, generation);
  }

  private timedProbe(session: WatchedSession): Promise<ProbeResult> {
    return new Promise<ProbeResult>((resolve) => {
      const cancel = this.o.timers.after(() => resolve("unreachable"), this.timeoutMs);
      this.o.probe(session, this.timeoutMs).then(
        (r) => (cancel(), resolve(r)),
        () => (cancel(), resolve("unreachable")),
      );
    });
  }

  private async handle(result: ProbeResult, generation: number): Promise<void> {
    if (result === "ok") {
      this.lastReached = this.o.timers.nowMs();
      this.failures = 0;
      this.state.set(LINKED);
      return;
    }
    if (result === "revoked") {
      this.failures = 0;
      this.state.set({ kind: "locked", reason: "revoked" });
      return;
    }
    const s = this.state.get();
    if (s.kind === "locked" && s.reason === "revoked") return;
    if (++this.failures < this.failuresToLock) return;
    let network = "";
    try {
      network = await this.o.networkStatus();
    } catch {
      network = "";
    }
    if (this.generation !== generation) return;
    this.state.set({ kind: "locked", reason: network === "connected" ? "primary-unreachable" : "no-network" });
  }
}
