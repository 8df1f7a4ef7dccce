// The payment-terminal settings as their page reads them: the settings, whether a password is stored, the service
// jobs' messages and, on the primary, the satellites paired with its hub. A satellite only reads: its settings
// are the primary's.
import { Observable } from "../../shared/observable";
import type { ServiceMessage, TerminalSettingsValue } from "../../services/terminal-charge";

export const TERMINAL_SETTINGS_TEXTS = {
  newTerminal: (name: string) => `Yeni terminal bağlandı: ${name}`,
  refreshFailed: (t: string) => `Ödeme terminali ayarları yenilenemedi: ${t}`,
  revoked: "Terminal bağlantısı düşürüldü ve anahtarı geçersiz kılındı.",
  notRevoked: "Terminal bağlantısı düşürülemedi.",
  revokeFailed: (t: string) => `Terminal bağlantısı düşürülemedi: ${t}`,
  saved: "Ödeme terminali ayarları kaydedildi.",
  saveFailed: (t: string) => `Ödeme terminali ayarları kaydedilemedi: ${t}`,
  syncFailed: (t: string) => `Senkronizasyon başarısız: ${t}`,
  clearFailed: (t: string) => `Bekleyen sipariş temizliği başarısız: ${t}`,
} as const;
const T = TERMINAL_SETTINGS_TEXTS;

export interface LanTerminal {
  terminalId: string;
  name: string;
  lastSeen: number;
  pairedAt: number;
}
export interface TerminalHub {
  listTerminals(): Promise<{ terminals: LanTerminal[]; newlyPaired: { terminalId: string; name: string }[] } | null>;
  revokeTerminal(id: string): Promise<boolean>;
}
export interface PaymentTerminalSettingsDeps {
  settings: {
    getSettings(): Promise<TerminalSettingsValue>;
    hasStoredPassword(): Promise<boolean>;
    saveCredentials(changes: Partial<Omit<TerminalSettingsValue, "devices">>, password?: string): Promise<void>;
    syncDevices(): Promise<ServiceMessage>;
    clearPendingOrders(): Promise<ServiceMessage>;
  };
  isPrimary: () => boolean;
  /** The primary's own hub; none elsewhere. */
  hub: () => TerminalHub | null;
  notify(text: string): void;
  describe(failure: unknown): string;
  log: { warn(text: string, failure?: unknown): void };
  /** Reports a failure a step survived, once per run of failures. */
  reportListFailure(failure: unknown): void;
}

export class PaymentTerminalSettingsUi {
  readonly terminalSettings = new Observable<TerminalSettingsValue | null>(null);
  readonly hasStoredTerminalPassword = new Observable(false);
  readonly isSyncingTerminal = new Observable(false);
  readonly terminalSyncMessage = new Observable("");
  readonly isClearingPendingOrders = new Observable(false);
  readonly clearPendingOrdersMessage = new Observable("");
  readonly lanTerminals = new Observable<readonly LanTerminal[]>([]);
  readonly isRevokingLanTerminal = new Observable(false);
  private refreshes = 0;
  private listFailing = false;

  constructor(private readonly d: PaymentTerminalSettingsDeps) {}

  get isPrimary(): boolean {
    return this.d.isPrimary();
  }

  get readOnly(): boolean {
    return !this.d.isPrimary();
  }

  async refresh(): Promise<void> {
    const mine = ++this.refreshes;
    try {
      const [settings, stored] = await Promise.all([this.d.settings.getSettings(), this.d.settings.hasStoredPassword()]);
      const list = this.isPrimary ? await this.readTerminals() : null;
      if (mine !== this.refreshes) return;
      this.terminalSettings.set(settings);
      this.hasStoredTerminalPassword.set(stored);
      if (list !== null) {
        this.lanTerminals.set(list.terminals);
        for (const t of list.newlyPaired) this.d.notify(T.newTerminal(t.name));
      }
    } catch (e) {
      if (mine === this.refreshes) this.d.notify(T.refreshFailed(this.d.describe(e)));
    }
  }

  private async readTerminals() {
    const hub = this.d.hub();
    if (hub === null) return null;
    try {
      const list = await hub.listTerminals();
      if (list === null) throw new Error("terminal listesi okunamadı");
      this.listFailing = false;
      return list;
    } catch (e) {
      if (!this.listFailing) this.d.reportListFailure(e);
      this.listFailing = true;
      return null;
    }
  }

  async revokeLanTerminal(terminalId: string): Promise<void> {
    const hub = this.d.hub();
    if (!this.isPrimary || hub === null) return;
    this.isRevokingLanTerminal.set(true);
    try {
      if (await hub.revokeTerminal(terminalId)) {
        this.d.notify(T.revoked);
        await this.refresh();
      } else {
        this.d.notify(T.notRevoked);
      }
    } catch (e) {
      this.d.notify(T.revokeFailed(this.d.describe(e)));
    } finally {
      this.isRevokingLanTerminal.set(false);
    }
  }

  async saveSettings(changes: Partial<Omit<TerminalSettingsValue, "devices">>, password?: string): Promise<boolean> {
    if (this.readOnly) return false;
    try {
      await this.d.settings.saveCredentials(changes, password);
      this.d.notify(T.saved);
      await this.refresh();
      return true;
    } catch (e) {
      this.d.log.warn("[paymentTerminalSettings] kaydedilemedi", e);
      this.d.notify(T.saveFailed(this.d.describe(e)));
      return false;
    }
  }

  syncDevices(): Promise<void> {
    return this.job(this.isSyncingTerminal, this.terminalSyncMessage, () => this.d.settings.syncDevices(), T.syncFailed);
  }

  clearPendingOrders(): Promise<void> {
    return this.job(this.isClearingPendingOrders, this.clearPendingOrdersMessage, () => this.d.settings.clearPendingOrders(), T.clearFailed);
  }

  private async job(busy: Observable<boolean>, message: Observable<string>, run: () => Promise<ServiceMessage>, failed: (t: string) => string): Promise<void> {
    if (this.readOnly || busy.get()) return;
    busy.set(true);
    try {
      const r = await run();
      message.set(r.message);
      if (r.success) await this.refresh();
    } catch (e) {
      message.set(failed(this.d.describe(e)));
    } finally {
      busy.set(false);
    }
  }
}
