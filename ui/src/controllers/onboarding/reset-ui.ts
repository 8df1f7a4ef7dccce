// A satellite's local data that the primary lacks, met while pairing: the report of what would be lost, its print,
// and the discard a manager allows with a PIN, after which the pairing runs again.
import type { UnsentReport } from "../../services/relay-election";
import { Observable } from "../../shared/observable";
import type { OnboardingDeps } from "./onboarding-deps";

export class ResetUi {
  readonly resetBlocked = new Observable(false);
  readonly resetBusy = new Observable(false);
  readonly resetError = new Observable("");
  readonly resetReport = new Observable<UnsentReport | null>(null);
  readonly resetPrintMessage = new Observable("");
  #discardConfirmed = false;

  constructor(
    private readonly d: OnboardingDeps,
    private readonly pairAgain: () => Promise<void>,
  ) {}

  /** Whether the discard was allowed since the last pairing asked; asking clears it. */
  takeDiscardConfirmed(): boolean {
    const confirmed = this.#discardConfirmed;
    this.#discardConfirmed = false;
    return confirmed;
  }

  async printUnsentReport(): Promise<void> {
    const report = this.resetReport.get();
    if (!report) return;
    try {
      this.resetPrintMessage.set(await this.d.printUnsentReport(report));
    } catch (e) {
      this.resetPrintMessage.set(`Döküm basılamadı: ${this.d.describe(e)}`);
    }
  }

  async discardLocalDataAndContinue(pin: string): Promise<void> {
    if (!this.resetBlocked.get() || this.resetBusy.get()) return;
    this.resetBusy.set(true);
    this.resetError.set("");
    try {
      const denied = await this.d.resetGuard.authorizeDiscard(pin);
      if (denied) return void this.resetError.set(denied);
      this.#discardConfirmed = true;
      this.resetBlocked.set(false);
      await this.pairAgain();
    } catch (e) {
      this.resetError.set(this.d.describe(e));
    } finally {
      this.resetBusy.set(false);
    }
  }
}
