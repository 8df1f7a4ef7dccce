// Taking the primary role over from the primary this register replaces: the PIN (or, where the platform asks for
// it, the account) and the platform's hub generation the takeover is announced against. What a takeover that went
// through starts is the setup controller's.
import type { StoredDevice } from "../../domain/device/records";
import { SETUP_TEXTS } from "../../services/setup-flow";
import { prepareExpectedGeneration, takeOver as takeOverStep, type PrimarySession, type TakeoverPorts } from "../../services/terminal";
import { Observable } from "../../shared/observable";
import type { OnboardingDeps } from "./onboarding-deps";

export type TakeoverOutcome = { ok: boolean; message?: string; conflict?: boolean; needsAccount?: boolean };

export interface TakeoverHost {
  internetReachable(): boolean;
  /** The takeover went through: the register now runs as the primary of `device`. */
  accepted(device: StoredDevice, session: PrimarySession): Promise<void>;
}

export class TakeoverUi {
  readonly takeoverRequired = new Observable(false);
  readonly takeoverBusy = new Observable(false);
  readonly takeoverError = new Observable("");
  readonly takeoverNeedsAccount = new Observable(false);
  #expectedGeneration: Promise<number | null | undefined> | null = null;
  #accountForTakeover = false;

  constructor(
    private readonly d: OnboardingDeps,
    private readonly host: TakeoverHost,
  ) {}

  /** Whether the platform asked for the account and the PIN was given first. */
  get waitsForAccount(): boolean {
    return this.#accountForTakeover;
  }

  open(): void {
    this.takeoverRequired.set(true);
    this.takeoverError.set("");
    this.takeoverNeedsAccount.set(false);
    this.prepareTakeover();
    this.d.reachability.start();
  }

  prepareTakeover(): void {
    this.#expectedGeneration = prepareExpectedGeneration(this.ports()).catch(() => null);
  }

  /** The platform's hub generation a takeover is announced against (the satellite lock's dialog asks it). */
  expectedTakeoverGeneration(): Promise<number | null | undefined> {
    return prepareExpectedGeneration(this.ports());
  }

  private ports(): TakeoverPorts<StoredDevice, PrimarySession> {
    return { ...this.d.terminal.takeover, internetReachable: () => this.host.internetReachable() };
  }

  async confirmTakeover(pin: string): Promise<void> {
    const expected = this.#expectedGeneration ? await this.#expectedGeneration : undefined;
    await this.takeOver(pin, expected === undefined ? {} : { expectedHubGeneration: expected });
  }

  async takeOver(pin: string, options: { expectedHubGeneration?: number | null } = {}): Promise<TakeoverOutcome> {
    if (this.d.runtime === "web") {
      this.takeoverError.set(SETUP_TEXTS.takeoverInBrowser);
      return { ok: false, message: SETUP_TEXTS.takeoverInBrowser };
    }
    if (this.takeoverBusy.get()) return { ok: false };
    this.takeoverBusy.set(true);
    this.takeoverError.set("");
    try {
      const r = await takeOverStep(this.ports(), pin, options);
      if (r.kind === "refused") {
        this.takeoverError.set(r.message);
        return { ok: false, message: r.message, ...(r.conflict ? { conflict: true } : {}) };
      }
      if (r.kind === "needs-account") {
        this.#accountForTakeover = true;
        this.takeoverNeedsAccount.set(true);
        this.takeoverError.set(r.message);
        return { ok: false, message: r.message, needsAccount: true };
      }
      await this.accept(r.device, r.session);
      return { ok: true };
    } catch (e) {
      const t = `Ana kasa devralınamadı: ${this.d.describe(e)}`;
      this.takeoverError.set(t);
      return { ok: false, message: t };
    } finally {
      this.takeoverBusy.set(false);
    }
  }

  async accept(device: StoredDevice, session: PrimarySession): Promise<void> {
    this.#accountForTakeover = false;
    this.takeoverNeedsAccount.set(false);
    this.takeoverRequired.set(false);
    await this.host.accepted(device, session);
  }

  async continueTakeoverWithAccount(): Promise<void> {
    if (!this.#accountForTakeover) {
      this.takeoverError.set(SETUP_TEXTS.pinBeforeAccount);
      return;
    }
    try {
      const r = await this.d.handoff.start({ takeover: true });
      if (r.kind === "error") this.takeoverError.set(r.message);
    } catch (e) {
      this.takeoverError.set(`Hesapla devralma başlatılamadı: ${this.d.describe(e)}`);
    }
  }

  cancelTakeover(): void {
    this.takeoverRequired.set(false);
    this.takeoverNeedsAccount.set(false);
    this.takeoverError.set("");
    this.#accountForTakeover = false;
    this.#expectedGeneration = null;
  }
}
