// Whether this register has a local network, for the primary's network banner. The browser's online flag cannot
// say so alone: some web views call a machine offline whenever it has no default route, which a restaurant's LAN
// without internet lacks while its satellites reach the till well. Where the native side answers, its interface
// check decides (a non-loopback, non-link-local address on an interface that is up); the browser's flag stands in
// when it cannot tell.
import { Observable, type Readable } from "../../shared/observable";
import type { Cancel, Timers } from "../../shared/timers";

export const LOCAL_NETWORK_EVERY_MS = 15_000;

/** The flag from the native answer ("connected", "disconnected", else unknown) and the browser's online state. */
export function localNetworkUp(nativeStatus: string, browserOnline: boolean): boolean {
  if (nativeStatus === "connected") return true;
  if (nativeStatus === "disconnected") return false;
  return browserOnline;
}

export interface LocalNetworkWatchOptions {
  /** The native `network_status`; never fails ("unknown" where there is no native side). */
  status: () => Promise<string>;
  browserOnline: () => boolean;
  timers: Timers;
  /** The browser's online and offline events: each asks again at once. */
  listen?: (recheck: () => void) => () => void;
}

export class LocalNetworkWatch {
  private readonly value: Observable<boolean>;
  private stops: Cancel[] = [];
  private asked = 0;

  constructor(private readonly o: LocalNetworkWatchOptions) {
    this.value = new Observable(o.browserOnline());
  }

  get up(): Readable<boolean> {
    return this.value;
  }

  start(): void {
    this.stop();
    this.stops.push(this.o.timers.every(() => void this.check(), LOCAL_NETWORK_EVERY_MS));
    if (this.o.listen) this.stops.push(this.o.listen(() => void this.check()));
    void this.check();
  }

  stop(): void {
    for (const s of this.stops.splice(0)) s();
  }

  async check(): Promise<void> {
    const ask = ++this.asked;
    let status: string;
    try {
      status = await this.o.status();
    } catch {
      status = "unknown";
    }
    // An older answer that comes in late must not overwrite a newer one.
    if (ask === this.asked) this.value.set(localNetworkUp(status, this.o.browserOnline()));
  }
}
