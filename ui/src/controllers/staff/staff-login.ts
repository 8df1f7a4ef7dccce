// The staff login screen: waits for the first synchronisation where the device's data has not arrived yet, sets
// up the first manager on an empty primary, and signs staff in by PIN (five wrong PINs lock input for 30 s).
import { ACCOUNT_TEXTS, DENIAL_TEXTS, StaffExistsError, type EntryCheck, type SignIn, type StaffSession } from "../../services/staff";
import { Observable } from "../../shared/observable";
import type { SyncBlock, SyncGate } from "../../shared/sync-gate";
import type { Cancel, Timers } from "../../shared/timers";

export const LOGIN_TEXTS = {
  wrongPin: "Hatalı giriş yaptınız.",
  locked: "Çok fazla hatalı deneme. 30 saniye bekleyin.",
  noStaffOnPrimary: "Ana terminalde henüz personel tanımlı değil. Ana terminalde yönetici kurulumunu tamamlayın…",
  localFailed: 'Veri eşitlenirken bir sorun oluştu. "Yeniden Dene"ye basın.',
  stalled: 'Senkronizasyon beklenenden uzun sürüyor. İnternet bağlantınızı kontrol edip "Yeniden Dene"ye basın.',
  satelliteDetached:
    "Ana terminal bağlantısı kuruluyor… Tamamlanmadan giriş yapılamaz; ana terminalin açık ve aynı ağda olduğunu kontrol edin.",
  satelliteSyncing: "Ana terminalle ilk senkronizasyon sürüyor… Tamamlanmadan giriş yapılamaz.",
  primaryDetached: 'Yerel veri katmanı henüz hazır değil. Birkaç saniye bekleyin; açılmazsa "Yeniden Dene"ye basın.',
  primaryRemoteFailed:
    'Buluta bağlanılamadı. İnterneti kontrol edip "Yeniden Dene"ye basın. Yeni bir işletme kuruyorsanız "Çevrimdışı Devam Et" ile kuruluma geçebilirsiniz.',
  primaryRemoteBusy: "Bulut ile ilk veri eşitlemesi sürüyor… Bitince giriş açılır.",
  primaryPreparing: "Yerel veri hazırlanıyor… Birkaç saniye sürebilir.",
  retryFailed: "Personel girişi yeniden denemesi başarısız",
  reattachFailed: "Veri katmanı yeniden bağlanamadı",
} as const;
export const welcomeText = (name: string) => `Hoşgeldiniz ${name}`;
export const managerSetupFailedText = (text: string) => `Mağaza yöneticisi oluşturulamadı: ${text}`;

export const WRONG_PIN_ALERT_MS = 1_200;
export const LOGIN_LOCK_MS = 30_000;
export const WAIT_RETRY_MS = 3_000;
export const STALL_AFTER_MS = 20_000;
const MAX_FAILURES = 5;
/** The set-up's own rule texts (name, PIN) are shown as they stand. */
const RULE_TEXTS = new Set<string>([
  ACCOUNT_TEXTS.managerNameEmpty,
  ACCOUNT_TEXTS.pinShape,
  ACCOUNT_TEXTS.pinWeak,
  ACCOUNT_TEXTS.pinMismatch,
]);

export type LoginPhase = "checking" | "waiting" | "unavailable" | "manager_setup" | "ready";

export interface StaffLoginDeps {
  authorization: { checkEntry(): Promise<EntryCheck>; signIn(pin: string): Promise<SignIn> };
  session: Pick<StaffSession, "logout">;
  provisioning: { createDefaultManager(input: { name: string; pin: string; repeat: string }): Promise<void> };
  role: () => string | null;
  /** Staff was present when the data layer attached, or the first sync completed once. */
  returning: () => boolean;
  firstSyncGate: () => Promise<SyncGate>;
  reattach: () => Promise<void>;
  setView: (view: "dashboard" | "staff-login") => void;
  notify: (text: string) => void;
  describe: (failure: unknown) => string;
  warn: (text: string, failure: unknown) => void;
  timers: Timers;
}

/** The waiting text for a gate's block, in the order of precedence the screen shows them. */
export function waitingText(block: SyncBlock | null, stalled: boolean, satellite: boolean): string {
  if (block === "local-failed") return LOGIN_TEXTS.localFailed;
  if (stalled && block !== "remote-failed" && block !== "local-detached") return LOGIN_TEXTS.stalled;
  if (satellite) return block === "local-detached" ? LOGIN_TEXTS.satelliteDetached : LOGIN_TEXTS.satelliteSyncing;
  if (block === "local-detached") return LOGIN_TEXTS.primaryDetached;
  if (block === "remote-failed") return LOGIN_TEXTS.primaryRemoteFailed;
  if (block === "remote-busy") return LOGIN_TEXTS.primaryRemoteBusy;
  return LOGIN_TEXTS.primaryPreparing;
}

export class StaffLoginUi {
  readonly phase = new Observable<LoginPhase>("checking");
  readonly busy = new Observable(false);
  readonly pin = new Observable("");
  readonly alert = new Observable("");
  readonly locked = new Observable(false);
  readonly message = new Observable("");
  readonly syncBlock = new Observable<SyncBlock | null>(null);
  readonly stalled = new Observable(false);
  readonly managerName = new Observable("");
  readonly managerPin = new Observable("");
  readonly managerPinRepeat = new Observable("");
  private failures = 0;
  private retry: Cancel | null = null;
  private alertTimer: Cancel | null = null;
  private stallSince: number | null = null;
  private offline = false;

  constructor(private readonly d: StaffLoginDeps) {}

  async enter(): Promise<void> {
    this.clearRetry();
    this.stallSince = null;
    this.stalled.set(false);
    this.setAlert("");
    this.pin.set("");
    this.phase.set("checking");
    this.busy.set(true);
    try {
      await this.entryStep();
    } finally {
      this.busy.set(false);
    }
  }

  private async entryStep(): Promise<void> {
    const entry = await this.d.authorization.checkEntry();
    if (entry.kind === "unavailable") {
      this.message.set(entry.message);
      this.phase.set("unavailable");
      return;
    }
    if (entry.kind === "not_required") {
      this.d.setView("dashboard");
      return;
    }
    if (!this.d.returning() && !this.offline) {
      const gate = await this.d.firstSyncGate();
      if (!gate.complete) {
        this.wait(gate.block);
        return;
      }
    }
    this.syncBlock.set(null);
    if (entry.kind === "no_staff") {
      if (this.satellite()) {
        this.message.set(LOGIN_TEXTS.noStaffOnPrimary);
        this.phase.set("waiting");
        this.armRetry();
        return;
      }
      this.managerName.set("Yönetici");
      this.managerPin.set("");
      this.managerPinRepeat.set("");
      this.phase.set("manager_setup");
      return;
    }
    this.phase.set("ready");
  }

  private wait(block: SyncBlock | null): void {
    const now = this.d.timers.nowMs();
    this.stallSince ??= now;
    this.stalled.set(now - this.stallSince >= STALL_AFTER_MS);
    this.syncBlock.set(block);
    this.message.set(waitingText(block, this.stalled.get(), this.satellite()));
    this.phase.set("waiting");
    this.armRetry();
  }

  private armRetry(): void {
    this.clearRetry();
    this.retry = this.d.timers.after(() => {
      this.retry = null;
      this.entryStep().catch((e) => {
        this.d.warn(LOGIN_TEXTS.retryFailed, e);
        this.armRetry();
      });
    }, WAIT_RETRY_MS);
  }

  private clearRetry(): void {
    this.retry?.();
    this.retry = null;
  }

  private satellite(): boolean {
    return this.d.role() === "secondary";
  }

  press(digit: string): void {
    if (this.phase.get() !== "ready" || this.busy.get() || this.locked.get()) return;
    this.setAlert("");
    if (this.pin.get().length >= 4) return;
    this.pin.set(this.pin.get() + digit);
    if (this.pin.get().length === 4) void this.submit();
  }

  clear(): void {
    if (!this.locked.get()) this.pin.set("");
  }

  async submit(): Promise<void> {
    if (this.phase.get() !== "ready" || this.pin.get().length !== 4 || this.busy.get() || this.locked.get()) return;
    const pin = this.pin.get();
    this.pin.set("");
    this.busy.set(true);
    try {
      const r = await this.d.authorization.signIn(pin);
      if (r.ok) {
        this.failures = 0;
        this.d.notify(welcomeText(r.name));
        this.d.setView("dashboard");
        return;
      }
      if (r.reason !== "invalid_pin") {
        this.setAlert(DENIAL_TEXTS[r.reason]);
        return;
      }
      if (++this.failures >= MAX_FAILURES) {
        this.failures = 0;
        this.locked.set(true);
        this.setAlert(LOGIN_TEXTS.locked, LOGIN_LOCK_MS, () => this.locked.set(false));
      } else {
        this.setAlert(LOGIN_TEXTS.wrongPin, WRONG_PIN_ALERT_MS);
      }
    } finally {
      this.busy.set(false);
    }
  }

  async submitManagerSetup(): Promise<void> {
    if (this.phase.get() !== "manager_setup") return;
    const input = { name: this.managerName.get(), pin: this.managerPin.get(), repeat: this.managerPinRepeat.get() };
    this.managerPin.set("");
    this.managerPinRepeat.set("");
    this.busy.set(true);
    try {
      await this.d.provisioning.createDefaultManager(input);
      const r = await this.d.authorization.signIn(input.pin);
      if (r.ok) this.d.notify(welcomeText(r.name));
      this.d.setView("dashboard");
    } catch (e) {
      if (e instanceof StaffExistsError) {
        this.busy.set(false);
        await this.enter();
        return;
      }
      this.setAlert(e instanceof Error && RULE_TEXTS.has(e.message) ? e.message : managerSetupFailedText(this.d.describe(e)));
    } finally {
      this.busy.set(false);
    }
  }

  get canRetrySync(): boolean {
    const b = this.syncBlock.get();
    return this.phase.get() === "waiting" && (this.stalled.get() || b === "local-detached" || b === "local-failed" || b === "remote-failed");
  }

  get canContinueOffline(): boolean {
    return this.phase.get() === "waiting" && this.syncBlock.get() === "remote-failed" && this.d.role() === "primary";
  }

  async retrySync(): Promise<void> {
    if (this.phase.get() !== "waiting") return;
    try {
      await this.d.reattach();
    } catch (e) {
      this.d.warn(LOGIN_TEXTS.reattachFailed, e);
    }
    await this.enter();
  }

  async continueOffline(): Promise<void> {
    this.offline = true;
    await this.enter();
  }

  leave(): void {
    this.clearRetry();
  }

  logout(): void {
    this.d.session.logout();
    this.pin.set("");
    this.setAlert("");
    this.d.setView("staff-login");
  }

  private setAlert(text: string, forMs?: number, after?: () => void): void {
    this.alertTimer?.();
    this.alertTimer = null;
    this.alert.set(text);
    if (forMs === undefined) return;
    this.alertTimer = this.d.timers.after(() => {
      this.alertTimer = null;
      this.alert.set("");
      after?.();
    }, forMs);
  }
}
