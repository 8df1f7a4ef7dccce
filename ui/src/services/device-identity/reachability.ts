// Whether the cloud platform answers (its health check every 15 s while a session lasts) and, on a satellite,
// the presence beat it sends through its own token every 10 minutes.
import type { Cancel, Timers } from "../../shared/timers";
import type { DevicePlatform, IdentityLog } from "./ports";
import type { SatelliteRegistration } from "./role";

export const PROBE_EVERY_MS = 15_000;
export const BEAT_EVERY_MS = 10 * 60_000;

export class InternetReachability {
  private value = false;
  private timer: Cancel | null = null;
  private failureLogged = false;
  private readonly listeners = new Set<(reachable: boolean) => void>();

  constructor(
    private readonly ping: () => Promise<boolean>,
    private readonly timers: Timers,
    private readonly log: IdentityLog,
  ) {}

  get reachable(): boolean {
    return this.value;
  }

  subscribe(listener: (reachable: boolean) => void): () => void {
    this.listeners.add(listener);
    listener(this.value);
    return () => void this.listeners.delete(listener);
  }

  start(): void {
    this.timer?.();
    this.timer = this.timers.every(() => void this.check(), PROBE_EVERY_MS);
    void this.check();
  }

  async check(): Promise<void> {
    let ok: boolean;
    try {
      ok = await this.ping();
    } catch {
      ok = false;
    }
    if (ok) this.failureLogged = false;
    else if (!this.failureLogged) {
      this.failureLogged = true;
      this.log.warn("internet.probe", "platform sağlık denetimi yanıt vermedi");
    }
    if (this.timer === null || ok === this.value) return;
    this.value = ok;
    for (const l of [...this.listeners]) l(ok);
  }

  onPrimaryStarted(): void {
    this.start();
  }
  onSatellitePaired(): void {
    this.start();
  }
  onStopped(): void {
    this.timer?.();
    this.timer = null;
    this.value = false;
  }
}

export class SatelliteHeartbeat {
  private timer: Cancel | null = null;
  private unsubscribe: (() => void) | null = null;
  private inFlight = false;

  constructor(
    private readonly o: { reachability: InternetReachability; registration: SatelliteRegistration; platform: DevicePlatform; timers: Timers; log: IdentityLog },
  ) {}

  onSatellitePaired(): void {
    this.stop();
    this.timer = this.o.timers.every(() => void this.beat(), BEAT_EVERY_MS);
    let last: boolean | null = null;
    this.unsubscribe = this.o.reachability.subscribe((reachable) => {
      if (reachable && last !== true) void this.beat();
      last = reachable;
    });
  }
  onPrimaryStarted(): void {
    this.stop();
  }
  onStopped(): void {
    this.stop();
  }

  private stop(): void {
    this.timer?.();
    this.timer = null;
    this.unsubscribe?.();
    this.unsubscribe = null;
  }

  async beat(): Promise<void> {
    if (this.timer === null || this.inFlight || !this.o.reachability.reachable) return;
    this.inFlight = true;
    try {
      const token = await this.o.registration.token();
      if (token === null) return;
      const r = await this.o.platform.satellitePing(token);
      if (r.kind === "unauthorized") this.o.log.warn("Uydu kaydı platformda geçersiz", r.problem);
      else if (r.kind !== "ok") this.o.log.warn("Uydu kalp atışı gönderilemedi", r.kind);
    } finally {
      this.inFlight = false;
    }
  }
}
