// While this register is the primary: every 10 s it asks its own hub whether a newer primary replaced it, every
// sixth tick it also scans the LAN. Regaining the network ticks with a scan at once (a browser's `online`
// event 1.5 s later, debounced). One tick runs at a time.
import type { Cancel, Timers } from "../../shared/timers";

export const WATCH_TICK_MS = 10_000;
export const SCAN_EVERY_TICKS = 6;
export const ONLINE_DEBOUNCE_MS = 1_500;

export interface SuperiorWatchPorts {
  timers: Timers;
  superseded(): Promise<boolean>;
  /** True when the LAN holds a primary above this one. */
  scan(): Promise<boolean>;
  onSuperseded(): void;
  onOnline(fn: () => void): () => void;
  warn(context: string, detail: unknown): void;
}

export class SuperiorWatch {
  #stop: Cancel[] = [];
  #ticks = 0;
  #running = false;
  #debounce: Cancel | null = null;

  constructor(private readonly p: SuperiorWatchPorts) {}

  get active(): boolean {
    return this.#stop.length > 0;
  }

  start(): void {
    if (this.active) return;
    this.#ticks = 0;
    this.#stop.push(this.p.timers.every(() => void this.tick({ scan: ++this.#ticks % SCAN_EVERY_TICKS === 0 }), WATCH_TICK_MS));
    this.#stop.push(
      this.p.onOnline(() => {
        this.#debounce?.();
        this.#debounce = this.p.timers.after(() => void this.tick({ scan: true }), ONLINE_DEBOUNCE_MS);
      }),
    );
  }

  stop(): void {
    for (const s of this.#stop.splice(0)) s();
    this.#debounce?.();
    this.#debounce = null;
  }

  async tick(o: { scan: boolean }): Promise<void> {
    if (!this.active || this.#running) return;
    this.#running = true;
    try {
      const replaced = (await this.p.superseded()) || (o.scan && (await this.p.scan()));
      if (replaced && this.active) {
        this.stop();
        this.p.onSuperseded();
      }
    } catch (e) {
      this.p.warn("Ana kasa denetimi başarısız", e);
    } finally {
      this.#running = false;
    }
  }
}
