// The setup controller the onboarding screens show and forward to: it restores the stored identity at start,
// enrols by code or account hand-off, starts the primary or finds and pairs with one, demotes a primary that lost
// it and watches for a newer primary. The account and its hand-off, finding and pairing with the primary, taking
// the primary role over and discarding a satellite's unsent data are controllers of their own (account-ui.ts,
// discovery-ui.ts, takeover-ui.ts, reset-ui.ts), which this one composes and speaks for to the screens.
// Every change of role goes through the setup flow's table; the steps themselves are the functions beside this file.
import { swallow } from "../../shared/swallowed";
import type { StoredDevice } from "../../domain/device/records";
import type { UnsentReport } from "../../services/relay-election";
import { SETUP_TEXTS, SetupFlow, type SetupScreen, type SetupState } from "../../services/setup-flow";
import type { PrimaryNode, PrimarySession } from "../../services/terminal";
import { Observable } from "../../shared/observable";
import { AccountUi } from "./account-ui";
import { DiscoveryUi } from "./discovery-ui";
import { ResetUi } from "./reset-ui";
import { TakeoverUi, type TakeoverOutcome } from "./takeover-ui";
import { startAsPrimary, type PrimaryDevice } from "./primary-start";
import { restoreSession, type StoredEnrolment } from "./restore";
import { Demotion, openWebSession } from "./roles";
import { SuperiorWatch } from "./superior-watch";
import type { OnboardingDeps } from "./onboarding-deps";

const toPrimaryDevice = (d: StoredDevice): PrimaryDevice => ({
  id: d.id,
  locationId: d.locationId,
  organizationId: d.organizationId,
  ...(d.hubGeneration !== undefined ? { hubGeneration: d.hubGeneration } : {}),
  isCurrentPrimary: d.kind === "main" && (d.primaryDeviceId === undefined || d.primaryDeviceId === null || d.primaryDeviceId === d.id),
});

export class OnboardingUi {
  readonly platform = new Observable("desktop");
  readonly tenantSession = new Observable<{ storeId: string; storeName: string; organizationId: string } | null>(null);
  readonly platformDevice = new Observable<StoredDevice | null>(null);
  readonly deviceRejected = new Observable(false);
  readonly authBusy: Observable<boolean>;
  readonly authError: Observable<string>;
  readonly isDiscovering: Observable<boolean>;
  readonly discoveryError: Observable<string>;
  readonly candidate: Observable<PrimaryNode | null>;
  readonly pairError: Observable<string>;
  readonly satelliteNotRegistered: Observable<boolean>;
  readonly takeoverRequired: Observable<boolean>;
  readonly takeoverBusy: Observable<boolean>;
  readonly takeoverError: Observable<string>;
  readonly takeoverNeedsAccount: Observable<boolean>;
  readonly resetBlocked: Observable<boolean>;
  readonly resetBusy: Observable<boolean>;
  readonly resetError: Observable<string>;
  readonly resetReport: Observable<UnsentReport | null>;
  readonly resetPrintMessage: Observable<string>;
  readonly internetReachable = new Observable(false);
  readonly setupState = new Observable<SetupState>("unregistered");
  /** Whether the sign-in screen offers a satellite start (never in a browser). */
  readonly satelliteOffered: boolean;
  /** The account portal's host, named in the sign-in hint. */
  readonly portalHost: string;

  readonly flow: SetupFlow;
  #primary: PrimarySession | null = null;
  #cloudListening = false;
  readonly #watch: SuperiorWatch;
  readonly #demotion: Demotion;
  /** The takeover of the primary role, and the discard of a satellite's unsent data: controllers of their own. */
  readonly takeover: TakeoverUi;
  readonly reset: ResetUi;
  readonly discovery: DiscoveryUi;
  readonly account: AccountUi;

  constructor(private readonly d: OnboardingDeps) {
    this.takeover = new TakeoverUi(d, {
      internetReachable: () => this.internetReachable.get(),
      accepted: (device, session) => this.takeoverAccepted(device, session),
    });
    ({ takeoverRequired: this.takeoverRequired, takeoverBusy: this.takeoverBusy, takeoverError: this.takeoverError, takeoverNeedsAccount: this.takeoverNeedsAccount } = this.takeover);
    this.reset = new ResetUi(d, () => this.handlePair());
    ({ resetBlocked: this.resetBlocked, resetBusy: this.resetBusy, resetError: this.resetError, resetReport: this.resetReport, resetPrintMessage: this.resetPrintMessage } = this.reset);
    this.discovery = new DiscoveryUi(d, {
      flow: () => this.flow,
      setupState: () => this.setupState.get(),
      tenantSession: () => this.tenantSession.get(),
      reset: this.reset,
      takeoverRequired: this.takeoverRequired,
      stopTerminal: () => this.stopTerminal(),
    });
    ({
      isDiscovering: this.isDiscovering,
      discoveryError: this.discoveryError,
      candidate: this.candidate,
      pairError: this.pairError,
      satelliteNotRegistered: this.satelliteNotRegistered,
    } = this.discovery);
    this.account = new AccountUi(d, {
      flow: () => this.flow,
      platform: () => this.platform.get(),
      discovery: this.discovery,
      takeover: this.takeover,
      adopt: (device) => this.adopt(device, { refreshed: true }),
    });
    ({ authBusy: this.authBusy, authError: this.authError } = this.account);
    this.satelliteOffered = d.runtime === "desktop";
    this.portalHost = /^[a-z]+:\/\/([^/]+)/i.exec(d.signupUrl)?.[1] ?? d.signupUrl;
    this.flow = new SetupFlow({
      saveRole: (r) => d.role.save(r),
      reload: () => d.reload(),
      showScreen: (s: SetupScreen) => {
        if (s === "auth") d.showView("auth");
        else if (s === "select") d.showView("select");
        else if (s === "discover") d.showView("discover");
      },
      log: d.log,
    });
    this.flow.onChange((s) => this.setupState.set(s));
    d.reachability.subscribe((up) => {
      const was = this.internetReachable.get();
      this.internetReachable.set(up);
      if (up && !was && this.#primary) {
        void d.cloud.checkNow().catch(swallow("cloud.native_check", undefined));
        this.#watch.tick({ scan: true });
      }
    });
    this.#watch = new SuperiorWatch({
      timers: d.timers,
      superseded: async () => (this.#primary ? d.terminal.superseded(this.#primary) : false),
      scan: async () => {
        const dev = this.platformDevice.get();
        const own = this.#primary?.nodeInfo ?? null;
        return (
          (await d.terminal.findSuperiorPrimary(own, {
            ...(dev?.hubGeneration !== undefined ? { ownGeneration: dev.hubGeneration } : {}),
            ...(dev ? { tenantId: dev.locationId } : {}),
          })) !== null
        );
      },
      onSuperseded: () => void this.supersede(),
      onOnline: (fn) => d.onOnline(fn),
      warn: (t, e) => d.log.warn(t, e),
    });
    this.#demotion = new Demotion({
      flow: this.flow,
      browser: d.runtime === "web",
      stopWatch: () => this.#watch.stop(),
      stopTerminal: () => this.stopTerminal(),
      forgetEnrolment: () => d.enrollment.forget(),
      clearRole: () => d.role.clear(),
      dropDevice: () => {
        this.platformDevice.set(null);
        this.tenantSession.set(null);
      },
      findSuperiorPrimary: () => {
        const dev = this.platformDevice.get();
        return d.terminal.findSuperiorPrimary(this.#primary?.nodeInfo ?? null, {
          ...(dev?.hubGeneration !== undefined ? { ownGeneration: dev.hubGeneration } : {}),
          ...(dev ? { tenantId: dev.locationId } : {}),
        });
      },
      adoptDeviceTokenAsSatellite: () => this.adoptTokenAsSatellite(),
      markNotMain: async () => {
        const dev = await d.enrollment.markNotMain();
        const cur = this.platformDevice.get();
        this.platformDevice.set(dev ?? (cur ? { ...cur, kind: "satellite" } : null));
      },
      startDiscovery: () => this.startDiscovery(),
      banner: (t) => d.banner(t),
      warn: (t, e) => d.log.warn(t, e),
    });
  }

  private text(e: unknown): string {
    return this.d.describe(e);
  }

  // ── start-up ────────────────────────────────────────────────────────────────────────────────────────────

  async loadPlatform(): Promise<void> {
    try {
      this.platform.set(await this.d.getPlatform());
    } catch (e) {
      this.d.banner(`Platform bilgisi okunamadı: ${this.text(e)}`);
    }
  }

  async restoreSession(): Promise<void> {
    const d = this.d;
    await restoreSession<StoredDevice>({
      flow: this.flow,
      desktop: d.runtime === "desktop",
      session: d.session,
      forgetLegacySession: () => d.tenant.forgetLegacyHqSession(),
      listenForHandoffs: () => this.account.listenForHandoffs(),
      takeHandoffReturn: () => this.account.takeHandoffReturn(),
      registerSatellite: (r) => this.account.registerSatellite(r),
      enrol: (r) => this.account.handleEnroll(r.code, "", r.codeVerifier, r.takeover),
      storedRole: async () => (await d.role.load())?.role ?? null,
      startDiscovery: () => this.startDiscovery(),
      enrolment: async (): Promise<StoredEnrolment<StoredDevice>> => {
        const s = await d.enrollment.storedState();
        if (s.kind === "rejected") return { state: "rejected", message: s.message };
        if (s.kind === "active") return { state: "active", device: s.device };
        return { state: "none" };
      },
      adopt: (device) => this.adopt(device, { refreshed: false }),
      setDeviceRejected: () => this.deviceRejected.set(true),
      setAuthError: (t) => this.authError.set(t),
      notice: (t) => d.notice(t),
      isTenantSwitchRefused: (e) => d.isTenantSwitchRefused(e),
      warn: (t, e) => d.log.warn(t, e),
    });
  }

  onDeepLink(url: string): Promise<void> {
    return this.account.onDeepLink(url);
  }

  startHandoff(): Promise<void> {
    return this.account.startHandoff();
  }

  startSatelliteRegistration(): Promise<void> {
    return this.account.startSatelliteRegistration();
  }

  openSignupPage(): Promise<void> {
    return this.account.openSignupPage();
  }

  handleEnroll(code: string, name: string, codeVerifier?: string, takeover = false): Promise<void> {
    return this.account.handleEnroll(code, name, codeVerifier, takeover);
  }

  /** A device the platform confirmed (or the stored one): bind the data to its location, then follow the role. */
  private async adopt(device: StoredDevice, o: { refreshed: boolean }): Promise<void> {
    const d = this.d;
    this.platformDevice.set(device);
    this.deviceRejected.set(false);
    this.tenantSession.set({ storeId: device.locationId, storeName: device.name ?? "", organizationId: device.organizationId });
    await this.flow.transition("device-adopted");
    if ((await d.tenant.bindLocalData(device.locationId)) === "wiped") {
      d.session.setItem("tezgaro_pos_tenant_wiped_notice", "1");
      await this.flow.transition("tenant-wiped");
      return;
    }
    d.data.setTenantId(device.locationId);
    d.data.setOrganizationId(device.organizationId);
    if (!o.refreshed) void this.backgroundRefresh(device);
    if (d.runtime === "web") {
      await this.openWeb(device);
      return;
    }
    const role = await d.role.load().catch((e: unknown) => (d.log.warn("Kayıtlı terminal rolü okunamadı", e), null));
    if (role?.role === "primary") {
      // The restore's background refresh already asks the platform; a fresh enrolment asks again before the start.
      const ok = o.refreshed ? await this.handleStartPrimary(role.exposeLan) : await this.startPrimary(role.exposeLan);
      if (!ok && !this.deviceRejected.get() && this.setupState.get() !== "satellite") await this.flow.transition("saved-primary-failed");
    } else if (role?.role === "secondary") {
      await this.handleStartSecondary();
    } else {
      await this.flow.transition("no-saved-role");
    }
  }

  private async openWeb(device: StoredDevice): Promise<void> {
    this.listenCloudStates();
    await openWebSession({
      flow: this.flow,
      isMain: device.kind === "main",
      startCloudSync: async () => this.d.cloud.start(),
      waitForTarget: (ms) => this.d.cloud.waitForTarget(ms),
      // A browser is the site's primary, on the cloud database; like any session's, its internet probe runs
      // (without it the register would show itself offline while it works on the cloud).
      establishWebSession: async (url) => {
        this.d.reachability.onPrimaryStarted();
        this.d.establishSession({
          role: "primary",
          nodeInfo: { ip: "cloud", port: 0, name: "web", host_name: "web", backend: "cloud", lan_exposed: false, role: "master" },
          upstream: this.d.webUpstream,
          baseUrl: url,
          pairingKey: "",
        });
      },
      setAuthError: (t) => this.authError.set(t),
      banner: (t) => this.d.banner(t),
    });
  }

  private async backgroundRefresh(adopted: StoredDevice): Promise<void> {
    const d = this.d;
    try {
      const s = await d.enrollment.refresh();
      if (this.platformDevice.get()?.id !== adopted.id) return;
      if (s.kind === "active") {
        this.platformDevice.set(s.device);
        const primary = toPrimaryDevice(s.device);
        if (!primary.isCurrentPrimary && this.#primary) await this.demote();
        else if (this.#primary && s.device.hubGeneration !== undefined) {
          await d.terminal.syncPrimaryHub({ generation: s.device.hubGeneration, platformDeviceId: s.device.id });
        }
      } else if (s.kind === "rejected") {
        this.#watch.stop();
        this.#primary = null;
        this.platformDevice.set(null);
        this.tenantSession.set(null);
        this.deviceRejected.set(true);
        this.authError.set(s.message);
        await this.stopTerminal();
        d.dropSession();
        d.banner(s.message);
        await this.flow.transition("device-rejected");
      }
    } catch (e) {
      d.log.warn("Arka plan cihaz doğrulaması başarısız", e);
    }
  }

  // ── primary ─────────────────────────────────────────────────────────────────────────────────────────────

  async handleStartPrimary(exposeLan = true): Promise<boolean> {
    if (this.d.runtime === "web") return false;
    if (this.platformDevice.get()) {
      const s = await this.d.enrollment.refresh().catch((e: unknown) => (this.d.log.warn("Cihaz kaydı yenilenemedi", e), null));
      if (s?.kind === "rejected") {
        await this.flow.transition("primary-device-rejected");
        this.deviceRejected.set(true);
        this.authError.set(s.message);
        this.d.banner(s.message);
        return false;
      }
      if (s?.kind === "active") this.platformDevice.set(s.device);
    }
    return this.startPrimary(exposeLan);
  }

  private startPrimary(exposeLan: boolean): Promise<boolean> {
    const d = this.d;
    return startAsPrimary<PrimarySession>(
      {
        flow: this.flow,
        device: () => {
          const dev = this.platformDevice.get();
          return dev ? toPrimaryDevice(dev) : null;
        },
        findSuperiorPrimary: (o) => d.terminal.findSuperiorPrimary(null, o),
        adoptDeviceTokenAsSatellite: () => this.adoptTokenAsSatellite(),
        startRequiresTakeover: async () => {
          const dev = this.platformDevice.get();
          return dev ? d.terminal.startRequiresTakeover(dev) : false;
        },
        openTakeover: () => this.takeover.open(),
        listenCloudStates: () => this.listenCloudStates(),
        startPrimary: (o) => d.terminal.startPrimary(o),
        stopTerminal: () => this.stopTerminal(),
        demote: () => this.demote(),
        startDiscovery: () => this.startDiscovery(),
        establishSession: async (s) => this.primaryEstablished(s),
        startWatch: () => this.#watch.start(),
        syncPrimaryHub: (o) => d.terminal.syncPrimaryHub(o),
        banner: (t) => d.banner(t),
        warn: (t, e) => d.log.warn(t, e),
      },
      exposeLan,
    );
  }

  private primaryEstablished(s: PrimarySession): void {
    this.#primary = s;
    this.d.reachability.onPrimaryStarted();
    this.d.heartbeat.onPrimaryStarted();
    this.d.establishSession({ role: "primary", nodeInfo: s.nodeInfo, upstream: s.upstream, baseUrl: s.baseUrl, pairingKey: s.pairingKey });
  }

  private listenCloudStates(): void {
    if (this.#cloudListening) return;
    this.#cloudListening = true;
    this.d.cloud.onStateChange((state) => {
      if (state === "not-main") return void this.demote();
      const t = this.d.cloud.stateText(state);
      if (t) this.d.banner(t);
    });
  }

  private demote(): Promise<void> {
    return this.#demotion.run();
  }

  private async supersede(): Promise<void> {
    this.#watch.stop();
    this.d.banner(SETUP_TEXTS.newerPrimary);
    await this.stopTerminal();
    await this.adoptTokenAsSatellite();
    await this.flow.transition("superseded");
    await this.startDiscovery();
  }

  private async adoptTokenAsSatellite(): Promise<void> {
    try {
      const token = await this.d.enrollment.token();
      if (token) await this.d.satellite.adopt(token);
    } catch (e) {
      this.d.log.warn("Ana kasa token'ı uydu token'ı olarak saklanamadı", e);
    }
  }

  /** Stops the running service and everything that lives with a session. */
  private async stopTerminal(): Promise<void> {
    this.#primary = null;
    this.d.reachability.onStopped();
    this.d.heartbeat.onStopped();
    this.d.cloud.stop();
    await this.d.terminal.stop();
  }

  // ── satellite ───────────────────────────────────────────────────────────────────────────────────────────

  async startSatellite(): Promise<void> {
    if (this.d.runtime === "web") return;
    if (await this.d.satellite.isRegistered().catch(() => false)) await this.handleStartSecondary();
    else await this.account.startSatelliteRegistration();
  }

  async handleStartSecondary(): Promise<void> {
    if (this.d.runtime === "web") return;
    await this.flow.transition("choose-satellite");
    await this.startDiscovery();
  }

  startDiscovery(o: { quiet?: boolean } = {}): Promise<void> {
    return this.discovery.startDiscovery(o);
  }

  handleManualConnect(ip: string): Promise<void> {
    return this.discovery.handleManualConnect(ip);
  }

  rejoin(): Promise<void> {
    return this.discovery.rejoin();
  }

  backToSelect(): Promise<void> {
    return this.discovery.backToSelect();
  }

  handlePair(): Promise<void> {
    return this.discovery.handlePair();
  }

  printUnsentReport(): Promise<void> {
    return this.reset.printUnsentReport();
  }

  discardLocalDataAndContinue(pin: string): Promise<void> {
    return this.reset.discardLocalDataAndContinue(pin);
  }

  // ── takeover ────────────────────────────────────────────────────────────────────────────────────────────

  prepareTakeover(): void {
    this.takeover.prepareTakeover();
  }

  /** The platform's hub generation a takeover is announced against (the satellite lock's dialog asks it). */
  expectedTakeoverGeneration(): Promise<number | null | undefined> {
    return this.takeover.expectedTakeoverGeneration();
  }

  confirmTakeover(pin: string): Promise<void> {
    return this.takeover.confirmTakeover(pin);
  }

  takeOver(pin: string, options: { expectedHubGeneration?: number | null } = {}): Promise<TakeoverOutcome> {
    return this.takeover.takeOver(pin, options);
  }

  continueTakeoverWithAccount(): Promise<void> {
    return this.takeover.continueTakeoverWithAccount();
  }

  cancelTakeover(): void {
    this.takeover.cancelTakeover();
  }

  private async takeoverAccepted(device: StoredDevice, session: PrimarySession): Promise<void> {
    this.platformDevice.set(device);
    this.tenantSession.set({ storeId: device.locationId, storeName: device.name ?? "", organizationId: device.organizationId });
    this.d.data.setTenantId(device.locationId);
    this.d.data.setOrganizationId(device.organizationId);
    await this.flow.transition("takeover-accepted");
    this.listenCloudStates();
    this.primaryEstablished(session);
    this.#watch.start();
  }

  /** Drops what the controller knew of the running session (a device reset or a role change). */
  forgetSession(): void {
    this.#watch.stop();
    this.#primary = null;
  }

  /** Asks for the role again (changing the role keeps data and enrolment). */
  showRoleSelect(): void {
    this.d.showView("select");
  }
}
