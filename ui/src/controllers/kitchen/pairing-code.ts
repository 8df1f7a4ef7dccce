// What both pairing cards share: a code that lives ten minutes at most, counted down each second and dropped once
// it has run out, and the list of paired displays with the one whose disconnection waits for a confirmation.
import { Observable } from "../../shared/observable";

export const CODE_LIFETIME_MS = 10 * 60_000;

/** Two-digit minutes and seconds of what remains. */
export const countdownText = (seconds: number) => `${String(Math.floor(seconds / 60)).padStart(2, "0")}:${String(seconds % 60).padStart(2, "0")}`;

/** A code lives until its own expiry when that comes within ten minutes, else ten minutes. */
export function codeExpiry(expiresAt: string, nowMs: number): number {
  const own = Date.parse(expiresAt);
  const cap = nowMs + CODE_LIFETIME_MS;
  return Number.isFinite(own) && own <= cap ? own : cap;
}

export class PairingCard<Device> {
  readonly code = new Observable<{ code: string; expiresAtMs: number } | null>(null);
  readonly codeExpired = new Observable(false);
  readonly generating = new Observable(false);
  readonly devices = new Observable<readonly Device[]>([]);
  readonly devicesLoading = new Observable(false);
  readonly devicesLoaded = new Observable(false);
  readonly pendingRevoke = new Observable<Device | null>(null);
  readonly revokingId = new Observable<string | null>(null);
  readonly error = new Observable<string | null>(null);
  readonly remainingSeconds = new Observable(0);

  private load = 0;

  constructor(private readonly clock: () => number) {}

  get countdown(): string {
    return countdownText(this.remainingSeconds.get());
  }

  tick(): void {
    const c = this.code.get();
    if (c === null) return this.remainingSeconds.set(0);
    const left = Math.max(0, Math.ceil((c.expiresAtMs - this.clock()) / 1000));
    this.remainingSeconds.set(left);
    if (left === 0) {
      this.code.set(null);
      this.codeExpired.set(true);
    }
  }

  /** A new code replaces the old one and any expiry notice. */
  protected showCode(answer: { code: string; expiresAt: string }): void {
    this.code.set({ code: answer.code, expiresAtMs: codeExpiry(answer.expiresAt, this.clock()) });
    this.codeExpired.set(false);
    this.tick();
  }

  /** Only the newest listing is kept; a failed one leaves the list and sets the error to `failed`'s text. */
  protected async loadDevices(list: () => Promise<readonly Device[]>, failed: (e: unknown) => string): Promise<void> {
    const mine = ++this.load;
    this.devicesLoading.set(true);
    let devices: readonly Device[] | null = null;
    let failure: unknown = null;
    try {
      devices = await list();
    } catch (e) {
      failure = e;
    }
    if (mine !== this.load) return;
    this.devicesLoading.set(false);
    if (devices === null) return void this.error.set(failed(failure));
    this.devices.set(devices);
    this.devicesLoaded.set(true);
  }

  requestRevoke(device: Device): void {
    this.pendingRevoke.set(device);
  }

  cancelRevoke(): void {
    this.pendingRevoke.set(null);
  }
}
