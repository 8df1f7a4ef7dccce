// The payment terminal's settings: the connection and devices in the replicated settings document, the password
// in secure storage alone (written before anything else, so a document never names an account whose password is
// lost), device sync with the service and the clean-up of its pending orders.
import type { SettingValue } from "../printing";
import type { ClearResult, DeviceList, TerminalConfig, TerminalDevice } from "../../infrastructure/payment-terminal";
import { TERMINAL_TEXTS as T } from "./texts";

export type TerminalSettingsValue = SettingValue<"PaymentTerminal">;
export type TerminalDeviceEntry = TerminalSettingsValue["devices"][number];

export const TERMINAL_DEFAULTS: TerminalSettingsValue = { enabled: false, url: "", email: "", vkn: "", matchId: "", devices: [] };
export const PASSWORD_KEY = "inpos_password";

export interface SettingsStore {
  value(key: "PaymentTerminal"): Promise<TerminalSettingsValue | null>;
  change(key: "PaymentTerminal", description: string, next: (current: TerminalSettingsValue | null) => TerminalSettingsValue | null): Promise<void>;
}
export interface PasswordStore {
  read(name: typeof PASSWORD_KEY): Promise<string | null>;
  write(name: typeof PASSWORD_KEY, text: string): Promise<boolean>;
}
/** What the settings need of the driver. */
export interface DeviceDriver {
  listDevices(config: TerminalConfig): Promise<DeviceList>;
  clearPendingOrders(config: TerminalConfig, matchIds: readonly string[]): Promise<ClearResult>;
}
export interface TerminalSettingsDeps {
  store: SettingsStore;
  secure: PasswordStore;
  driver: DeviceDriver;
  log: { warn(text: string, failure?: unknown): void };
}
export type ServiceMessage = { success: boolean; message: string };

/** One default at most: the device named default wins, every other loses the flag. */
function soleDefault(devices: readonly TerminalDeviceEntry[], chosen: string | null): TerminalDeviceEntry[] {
  const winner = chosen ?? devices.find((d) => d.isDefault)?.csn ?? null;
  return devices.map((d) => ({ ...d, isDefault: d.csn === winner }));
}

/** The active device asked for, else the active default, else the first active one. */
export function chooseDevice(settings: TerminalSettingsValue, csn?: string): TerminalDeviceEntry | null {
  const active = settings.devices.filter((d) => d.isActive);
  if (csn !== undefined && csn !== "") return active.find((d) => d.csn === csn) ?? null;
  return active.find((d) => d.isDefault) ?? active[0] ?? null;
}

export class TerminalSettings {
  private readonly listeners = new Set<(password: string) => void>();

  constructor(private readonly d: TerminalSettingsDeps) {}

  async getSettings(): Promise<TerminalSettingsValue> {
    return { ...TERMINAL_DEFAULTS, ...((await this.d.store.value("PaymentTerminal")) ?? {}) };
  }

  async getPassword(): Promise<string | null> {
    const p = await this.d.secure.read(PASSWORD_KEY);
    return p === null || p === "" ? null : p;
  }

  async hasStoredPassword(): Promise<boolean> {
    return (await this.getPassword()) !== null;
  }

  /** A password the primary handed over: stored when it differs, never told to the listeners (they publish). */
  async storeDistributedPassword(password: string): Promise<void> {
    if ((await this.getPassword()) !== password) await this.d.secure.write(PASSWORD_KEY, password);
  }

  onPasswordSaved(listener: (password: string) => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  async saveCredentials(changes: Partial<Omit<TerminalSettingsValue, "devices">>, password?: string): Promise<void> {
    if (password !== undefined && password !== "") {
      if (!(await this.d.secure.write(PASSWORD_KEY, password))) throw new Error("inPOS şifresi güvenli depoya yazılamadı.");
      for (const l of this.listeners) l(password);
    }
    await this.change((current) => ({ ...current, ...changes }));
  }

  saveDevices(devices: readonly TerminalDeviceEntry[]): Promise<void> {
    return this.change((current) => ({ ...current, devices: soleDefault(devices, null) }));
  }

  updateDevice(csn: string, changes: Partial<Omit<TerminalDeviceEntry, "csn">>): Promise<void> {
    return this.change((current) => {
      const devices = current.devices.map((d) => (d.csn === csn ? { ...d, ...changes } : d));
      return { ...current, devices: soleDefault(devices, changes.isDefault === true ? csn : null) };
    });
  }

  private change(next: (current: TerminalSettingsValue) => TerminalSettingsValue): Promise<void> {
    return this.d.store.change("PaymentTerminal", T.description, (current) => next({ ...TERMINAL_DEFAULTS, ...(current ?? {}) }));
  }

  /** The driver's connection; none unless address, e-mail and password are all set. */
  async connection(settings?: TerminalSettingsValue): Promise<TerminalConfig | null> {
    const s = settings ?? (await this.getSettings());
    const password = await this.getPassword();
    if (s.url.trim() === "" || s.email.trim() === "" || password === null) return null;
    return { url: s.url, email: s.email, password, vkn: s.vkn };
  }

  async syncDevices(): Promise<ServiceMessage & { devices?: TerminalDeviceEntry[] }> {
    const settings = await this.getSettings();
    const config = await this.connection(settings);
    if (config === null || settings.vkn.trim() === "") return { success: false, message: T.syncNeeds };
    const listed = await this.d.driver.listDevices(config);
    if (!listed.ok) {
      const message = listed.stage === "login" ? T.loginFailed(listed.detail) : T.listFailed(listed.error);
      this.d.log.warn(`[terminalSettings] ${message}`);
      return { success: false, message };
    }
    if (listed.devices.length === 0) return { success: false, message: T.noDevices };
    const known = new Map(settings.devices.map((d) => [d.csn, d]));
    const anyDefault = settings.devices.some((d) => d.isDefault);
    const merged = listed.devices.map((dev: TerminalDevice, i): TerminalDeviceEntry => {
      const kept = known.get(dev.csn);
      if (kept) return { csn: dev.csn, alias: kept.alias, isActive: kept.isActive, isDefault: kept.isDefault, matchId: kept.matchId ?? dev.matchId };
      return { csn: dev.csn, alias: `POS-${dev.csn.slice(-4)}`, isActive: true, isDefault: !anyDefault && i === 0, matchId: dev.matchId };
    });
    let devices = soleDefault(merged, null);
    if (!devices.some((d) => d.isDefault)) {
      const first = devices.find((d) => d.isActive);
      if (first) devices = soleDefault(devices, first.csn);
    }
    const otherMatch = devices.find((d) => d.matchId !== undefined && d.matchId !== "" && d.matchId !== settings.matchId)?.matchId;
    await this.change((current) => ({ ...current, devices, ...(otherMatch !== undefined ? { matchId: otherMatch } : {}) }));
    return { success: true, message: T.synced(devices.length), devices };
  }

  async clearPendingOrders(): Promise<ServiceMessage & { found?: number; cleared?: number; failed?: number }> {
    const settings = await this.getSettings();
    const config = await this.connection(settings);
    if (config === null) return { success: false, message: T.clearNeeds };
    const matchIds = [...new Set([settings.matchId, ...settings.devices.map((d) => d.matchId ?? "")].filter((m) => m !== ""))];
    if (matchIds.length === 0) return { success: false, message: T.noMatch };
    const r = await this.d.driver.clearPendingOrders(config, matchIds);
    if (!r.ok) return { success: false, message: r.stage === "login" ? T.loginFailed(r.detail) : T.ordersFailed(r.error) };
    if (r.found === 0) return { success: true, message: T.nothingPending, found: 0, cleared: 0, failed: 0 };
    return { success: r.failed === 0, message: T.cleared(r.found, r.cleared, r.failed), found: r.found, cleared: r.cleared, failed: r.failed };
  }
}
