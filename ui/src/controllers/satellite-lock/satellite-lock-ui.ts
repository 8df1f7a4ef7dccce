// The satellite's lock as the lock screen drives it: what it offers (a takeover while the primary is unreachable
// and the internet is there, a new pairing when revoked), the takeover dialog with what this device knows of the
// day, and a rejoin tried while the primary stays away and nobody is taking over.
import { Observable, type Readable } from "../../shared/observable";
import type { LockState } from "../../services/satellite-lock";
import type { Timers } from "../../shared/timers";
import { keepsTakeoverOpen, lockOffers, rejoinDue, REJOIN_INTERVAL_MS, type LockOffers } from "./lock-ui";

export interface TakeoverAnswer {
  ok: boolean;
  message?: string;
  conflict?: boolean;
  needsAccount?: boolean;
}

export interface SatelliteLockPorts<Summary> {
  link: Readable<LockState>;
  internetReachable: Readable<boolean>;
  /** What this device knows of the day (the takeover summary's lines). */
  summary(): Summary;
  /** The platform's hub generation the takeover is announced against (null: it could not be asked). */
  prepareExpectedGeneration(): Promise<number | null | undefined>;
  takeOver(pin: string, options: { expectedHubGeneration?: number | null }): Promise<TakeoverAnswer>;
  continueWithAccount(): Promise<void>;
  /** Looks for the primary again (the hub that took over, say). */
  rejoin(): Promise<void>;
  /** Starts the satellite's discovery and pairing anew. */
  rePair(): Promise<void>;
  warn(context: string, detail: unknown): void;
  timers: Pick<Timers, "every">;
}

export const NO_OFFERS: LockOffers = { locked: false, reason: null, canTakeOver: false, canRePair: false };

export class SatelliteLockUi<Summary = unknown> {
  readonly offers: Observable<LockOffers>;
  readonly takeoverOpen = new Observable(false);
  readonly takeoverBusy = new Observable(false);
  readonly takeoverError = new Observable("");
  readonly accountRequired = new Observable(false);
  readonly summary = new Observable<Summary | null>(null);
  #expected: Promise<number | null | undefined> | null = null;
  #rejoining = false;

  constructor(private readonly p: SatelliteLockPorts<Summary>) {
    this.offers = new Observable(lockOffers(p.link.get(), p.internetReachable.get()));
    const follow = () => this.offers.set(lockOffers(p.link.get(), p.internetReachable.get()));
    p.link.subscribe((link) => {
      follow();
      if (!keepsTakeoverOpen(link)) this.close();
    });
    p.internetReachable.subscribe(follow);
    p.timers.every(() => void this.tryRejoin(), REJOIN_INTERVAL_MS);
  }

  openTakeover(): void {
    if (!this.offers.get().canTakeOver) return;
    this.takeoverError.set("");
    this.accountRequired.set(false);
    this.summary.set(this.p.summary());
    this.takeoverOpen.set(true);
    this.#expected = this.p.prepareExpectedGeneration().catch((e: unknown) => {
      this.p.warn("uydu kilidi", e);
      return null;
    });
  }

  cancelTakeover(): void {
    if (!this.takeoverBusy.get()) this.close();
  }

  async confirmTakeover(pin: string): Promise<void> {
    if (this.takeoverBusy.get() || pin === "") return;
    this.takeoverBusy.set(true);
    this.takeoverError.set("");
    try {
      const expected = this.#expected ? await this.#expected : undefined;
      const r = await this.p.takeOver(pin, expected === undefined ? {} : { expectedHubGeneration: expected });
      if (r.ok) return this.close();
      this.takeoverError.set(r.message ?? "");
      this.accountRequired.set(r.needsAccount === true);
      if (r.conflict) void this.tryRejoin({ force: true });
    } finally {
      this.takeoverBusy.set(false);
    }
  }

  rePair(): void {
    if (this.offers.get().canRePair) void this.p.rePair().catch((e: unknown) => this.p.warn("uydu kilidi", e));
  }

  async continueWithAccount(): Promise<void> {
    await this.p.continueWithAccount();
  }

  private close(): void {
    this.takeoverOpen.set(false);
    this.takeoverError.set("");
    this.accountRequired.set(false);
    this.#expected = null;
  }

  private async tryRejoin({ force = false } = {}): Promise<void> {
    if (this.#rejoining) return;
    if (!force && !rejoinDue(this.p.link.get(), { open: this.takeoverOpen.get(), busy: this.takeoverBusy.get() })) return;
    this.#rejoining = true;
    try {
      await this.p.rejoin();
    } catch (e) {
      this.p.warn("uydu kilidi", e);
    } finally {
      this.#rejoining = false;
    }
  }
}
