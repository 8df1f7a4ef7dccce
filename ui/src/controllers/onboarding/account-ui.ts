// The register's account: enrolment by code or by the account hand-off (the system browser's return, a desktop
// deep link), a satellite's registration, and the sign-up page. What an enrolled device then becomes is the setup
// controller's.
import type { StoredDevice } from "../../domain/device/records";
import { SETUP_TEXTS, type SetupFlow } from "../../services/setup-flow";
import type { HubKey } from "../../services/terminal";
import { Observable } from "../../shared/observable";
import type { DiscoveryUi } from "./discovery-ui";
import type { HandoffAnswer, OnboardingDeps } from "./onboarding-deps";
import type { HandoffReturn } from "./restore";
import { APP_VERSION, enrolInput } from "./roles";
import type { TakeoverUi } from "./takeover-ui";

export interface AccountHost {
  flow(): SetupFlow;
  platform(): string;
  discovery: DiscoveryUi;
  takeover: TakeoverUi;
  /** The enrolled device, confirmed by the platform just now, taken into use. */
  adopt(device: StoredDevice): Promise<void>;
}

export class AccountUi {
  readonly authBusy = new Observable(false);
  readonly authError = new Observable("");
  #handoffListening = false;

  constructor(
    private readonly d: OnboardingDeps,
    private readonly host: AccountHost,
  ) {}

  listenForHandoffs(): void {
    if (this.#handoffListening) return;
    this.#handoffListening = true;
    this.d.onHandoffReturn((url) => void this.onDeepLink(url));
  }

  /**
   * A desktop deep link delivered while the program runs. The native side also keeps it until it is taken: it is
   * taken here, or the next start (the reload after a satellite's reset) would handle the same return again.
   */
  async onDeepLink(url: string): Promise<void> {
    const kept = await this.d.takePendingHandoff().catch((e: unknown) => (this.d.log.warn("Bekleyen hesap dönüşü okunamadı", e), null));
    const r = this.asReturn(await this.d.handoff.consumeReturnUrl(kept ?? url));
    if (r.kind === "none") return;
    if (r.kind === "error") return void this.authError.set(r.message);
    if (r.kind === "satellite") return this.registerSatellite(r);
    await this.handleEnroll(r.code, "", r.codeVerifier, r.takeover);
  }

  #names = new Map<string, string>();
  private asReturn(a: HandoffAnswer): HandoffReturn {
    if (a.kind !== "code") return a;
    this.#names.set(a.code, a.name);
    return a.satellite
      ? { kind: "satellite", code: a.code, codeVerifier: a.codeVerifier }
      : { kind: "enrol", code: a.code, codeVerifier: a.codeVerifier, takeover: a.takeover === true };
  }

  async takeHandoffReturn(): Promise<HandoffReturn> {
    if (this.d.runtime === "web") return this.asReturn(await this.d.handoff.consumeReturn());
    const url = await this.d.takePendingHandoff().catch((e: unknown) => (this.d.log.warn("Bekleyen hesap dönüşü okunamadı", e), null));
    return url ? this.asReturn(await this.d.handoff.consumeReturnUrl(url)) : { kind: "none" };
  }

  async registerSatellite(r: { code: string; codeVerifier: string }): Promise<void> {
    try {
      await this.d.satellite.register({ code: r.code, codeVerifier: r.codeVerifier, name: this.#names.get(r.code) ?? "Uydu", platform: this.host.platform(), appVersion: APP_VERSION });
      this.host.discovery.satelliteNotRegistered.set(false);
      this.host.discovery.openRegistrationWindow();
      await this.host.flow().transition("satellite-registered");
      await this.host.discovery.startDiscovery();
    } catch (e) {
      const t = `Uydu kaydedilemedi: ${this.d.describe(e)}`;
      this.authError.set(t);
      this.host.discovery.pairError.set(t);
    }
  }

  async startHandoff(): Promise<void> {
    if (this.authBusy.get()) return;
    this.authBusy.set(true);
    try {
      const r = await this.d.handoff.start();
      if (r.kind === "error") this.authError.set(r.message);
    } catch (e) {
      this.d.log.warn("Hesapla bağlama başlatılamadı", e);
      this.authError.set(`Hesapla bağlama başlatılamadı: ${this.d.describe(e)}`);
    } finally {
      // The system browser takes over on the desktop; a page that navigates away ends here too.
      this.authBusy.set(false);
    }
  }

  async startSatelliteRegistration(): Promise<void> {
    try {
      const r = await this.d.handoff.start({ satellite: true });
      if (r.kind === "error") throw new Error(r.message);
    } catch (e) {
      this.d.log.warn("Uydu kaydı başlatılamadı", e);
      this.authError.set(this.d.describe(e));
      this.host.discovery.pairError.set(this.d.describe(e));
    }
  }

  async openSignupPage(): Promise<void> {
    try {
      await this.d.openExternal(this.d.signupUrl);
    } catch (e) {
      this.authError.set(`Kayıt sayfası açılamadı: ${this.d.describe(e)} Tarayıcıda ${this.d.signupUrl} adresini açın.`);
    }
  }

  async handleEnroll(code: string, name: string, codeVerifier?: string, takeover = false): Promise<void> {
    if (this.authBusy.get()) return;
    this.authBusy.set(true);
    this.authError.set("");
    try {
      let known: HubKey | null = null;
      try {
        known = await this.d.terminal.knownHub();
      } catch (e) {
        this.d.log.warn("Bilinen kasa anahtarı okunamadı", e);
      }
      const device = await this.d.enrollment.enroll(
        enrolInput({ code, name: name || this.#names.get(code) || "Kasa", ...(codeVerifier ? { codeVerifier } : {}), platform: this.host.platform(), takeover, known }),
      );
      this.authBusy.set(false);
      if (takeover && this.host.takeover.waitsForAccount && device.kind === "main") {
        const session = await this.d.terminal.takeover.becomeMain(device);
        await this.host.takeover.accept(device, session);
        return;
      }
      await this.host.adopt(device);
    } catch (e) {
      if (this.d.isTenantSwitchRefused(e)) this.authError.set(this.d.describe(e));
      else if (this.d.runtime === "web" && this.d.isKindMismatch(e)) {
        // A browser enrols only as the site's primary: a satellite's code cannot serve it.
        this.authError.set(SETUP_TEXTS.webSatellite);
        this.d.banner(SETUP_TEXTS.webSatellite);
      } else this.authError.set(`Cihaz kaydedilemedi: ${this.d.describe(e)}`);
    } finally {
      this.authBusy.set(false);
    }
  }
}
