// Finding the primary and pairing with it: the search on the local network (and again, at growing intervals,
// while a satellite waits), a typed address, the pairing and what it found (a reset that would lose unsent data,
// a takeover, a satellite the platform does not know).
import type { SetupFlow, SetupState } from "../../services/setup-flow";
import { manualCandidate, parseManualAddress, type PrimaryNode } from "../../services/terminal";
import { Observable } from "../../shared/observable";
import type { Cancel } from "../../shared/timers";
import type { OnboardingDeps } from "./onboarding-deps";
import { handlePair } from "./pair-handler";
import type { ResetUi } from "./reset-ui";

export const REGISTRATION_WINDOW_MS = 180_000;
/** A satellite that finds no primary looks again after these delays, doubling from the first to the last. */
export const DISCOVERY_RETRY_FIRST_MS = 2_000;
export const DISCOVERY_RETRY_MAX_MS = 30_000;

export interface DiscoveryHost {
  flow(): SetupFlow;
  setupState(): SetupState;
  tenantSession(): { storeId: string; storeName: string; organizationId: string } | null;
  reset: ResetUi;
  takeoverRequired: Observable<boolean>;
  stopTerminal(): Promise<void>;
}

export class DiscoveryUi {
  readonly isDiscovering = new Observable(false);
  readonly discoveryError = new Observable("");
  readonly candidate = new Observable<PrimaryNode | null>(null);
  readonly pairError = new Observable("");
  readonly satelliteNotRegistered = new Observable(false);
  #lastPaired: PrimaryNode | null = null;
  #registrationUntil = 0;
  #discovering = false;
  #retry: Cancel | null = null;
  #retryDelayMs = 0;

  constructor(
    private readonly d: OnboardingDeps,
    private readonly host: DiscoveryHost,
  ) {}

  /** A satellite just registered: for a while, a primary that does not know it yet is asked again. */
  openRegistrationWindow(): void {
    this.#registrationUntil = this.d.timers.nowMs() + REGISTRATION_WINDOW_MS;
  }

  /**
   * Looks for the primary and pairs with what answers. Nothing found: the screen says so and the search goes on
   * by itself, at growing intervals, while the satellite waits on this screen; `quiet` is such a search, which
   * leaves the screen (and a typed address) as it is until a primary answers.
   */
  async startDiscovery(o: { quiet?: boolean } = {}): Promise<void> {
    if (this.#discovering) {
      if (!o.quiet) this.isDiscovering.set(true);
      return;
    }
    this.#discovering = true;
    this.stopLookingAgain();
    if (!o.quiet) {
      this.#retryDelayMs = 0;
      this.isDiscovering.set(true);
      this.discoveryError.set("");
      this.pairError.set("");
      this.candidate.set(null);
    }
    let found: PrimaryNode | null = null;
    let failure = "";
    try {
      found = await this.d.terminal.discoverPrimary();
    } catch (e) {
      if (!o.quiet) this.d.log.warn("Ana kasa aranamadı", e);
      failure = this.d.describe(e);
    } finally {
      this.isDiscovering.set(false);
      this.#discovering = false;
    }
    // A typed address was taken meanwhile: the quiet search gives way.
    if (o.quiet && this.candidate.get() !== null) return;
    if (failure) this.discoveryError.set(failure);
    if (found) {
      this.#retryDelayMs = 0;
      this.discoveryError.set("");
      this.candidate.set(found);
      await this.handlePair();
    } else this.lookAgainLater();
  }

  private lookAgainLater(): void {
    if (this.host.setupState() !== "satellite") return;
    this.#retryDelayMs = Math.min(DISCOVERY_RETRY_MAX_MS, Math.max(DISCOVERY_RETRY_FIRST_MS, 2 * this.#retryDelayMs));
    this.#retry = this.d.timers.after(() => {
      this.#retry = null;
      if (this.host.setupState() === "satellite" && this.candidate.get() === null) void this.startDiscovery({ quiet: true });
    }, this.#retryDelayMs);
  }

  private stopLookingAgain(): void {
    this.#retry?.();
    this.#retry = null;
  }

  async handleManualConnect(ip: string): Promise<void> {
    const parsed = parseManualAddress(ip);
    if ("error" in parsed) return void this.pairError.set(parsed.error);
    this.stopLookingAgain();
    this.candidate.set(manualCandidate(parsed));
    await this.handlePair();
  }

  async rejoin(): Promise<void> {
    try {
      const found = await this.d.terminal.discoverPrimary();
      const last = this.#lastPaired;
      if (last && last.ip === found.ip && last.port === found.port) return;
      this.candidate.set(found);
      await this.handlePair();
    } catch (e) {
      this.d.log.warn("Ana kasa aranamadı", e);
    }
  }

  async backToSelect(): Promise<void> {
    this.stopLookingAgain();
    await this.host.flow().transition("back-to-select");
  }

  async handlePair(): Promise<void> {
    const node = this.candidate.get();
    if (!node) return;
    const d = this.d;
    const fields = this.pairFields();
    await handlePair({
      flow: this.host.flow(),
      fields,
      tenantSession: () => this.host.tenantSession(),
      pair: (expected) => d.terminal.pair(node, { ...(expected ? { expectedTenant: expected } : {}), deferHubUntilReset: true }),
      bindLocalData: async (t) => ((await d.tenant.bindLocalData(t)) === "wiped" ? "wiped" : "kept"),
      setDataTenant: (t, o) => {
        d.data.setTenantId(t);
        if (o) d.data.setOrganizationId(o);
      },
      prepareReset: (o) => d.resetGuard.prepareReset(o),
      takeDiscardConfirmed: () => this.host.reset.takeDiscardConfirmed(),
      stopTerminal: () => this.host.stopTerminal(),
      destroyLocalData: () => d.data.destroyAll(),
      resetAppData: (o) => d.resetAppData(o),
      completeLocalReset: (hub, o) => d.terminal.completeLocalReset(hub, o),
      rememberNode: () => (this.#lastPaired = node),
      establishSession: async (r) => {
        d.reachability.onSatellitePaired();
        d.heartbeat.onSatellitePaired();
        d.establishSession({ role: "secondary", nodeInfo: node, upstream: null, baseUrl: r.baseUrl, pairingKey: r.pairingKey });
      },
      withinRegistrationWindow: () => d.timers.nowMs() < this.#registrationUntil,
      retryDiscoveryLater: (ms) => {
        this.#retry?.();
        this.#retry = d.timers.after(() => void this.startDiscovery(), ms);
      },
      session: d.session,
      warn: (t, e) => d.log.warn(t, e),
    });
    this.pairError.set(fields.pairError);
    this.host.reset.resetBlocked.set(fields.resetBlocked);
    this.host.reset.resetReport.set(fields.resetReport);
    this.satelliteNotRegistered.set(fields.satelliteNotRegistered);
    this.host.takeoverRequired.set(fields.takeoverRequired);
  }

  private pairFields() {
    return {
      pairError: this.pairError.get(),
      resetBlocked: this.host.reset.resetBlocked.get(),
      resetReport: this.host.reset.resetReport.get(),
      satelliteNotRegistered: this.satelliteNotRegistered.get(),
      takeoverRequired: this.host.takeoverRequired.get(),
    };
  }
}
