// The register's general settings documents: each read is the defaults, then the stored value; each write is the
// defaults, then the stored value, then the patch, written to the newest document of the key.
import type { SettingValue } from "../printing";

export interface SettingsStore {
  value<K extends SettingKeyOf>(key: K): Promise<SettingValue<K> | null>;
  change<K extends SettingKeyOf>(key: K, description: string, next: (current: SettingValue<K> | null) => SettingValue<K> | null): Promise<void>;
}
type SettingKeyOf = "AppSettings" | "CurrencySettings" | "RestaurantInfo" | "OrderAutomation";

export type AppSettings = SettingValue<"AppSettings">;
export type CurrencySettings = SettingValue<"CurrencySettings">;
export type RestaurantInfo = SettingValue<"RestaurantInfo">;
export type OrderAutomation = SettingValue<"OrderAutomation">;

export const GENERAL_SETTINGS = {
  AppSettings: {
    description: "Uygulama Seçenekleri",
    defaults: { timeout: 300, keyboard: "0", takeaway: "0", ask_print_order: "", ask_print_check: "", last_day: 0 } satisfies AppSettings,
  },
  CurrencySettings: { description: "Döviz Kurları", defaults: { USD: 0, EUR: 0, GBP: 0 } satisfies CurrencySettings },
  RestaurantInfo: { description: "İşletme Bilgileri", defaults: {} satisfies RestaurantInfo },
  OrderAutomation: {
    description: "Sipariş Otomasyonu",
    defaults: { autoApproveQrOrders: false, autoApproveMarketplaceOrders: false } satisfies OrderAutomation,
  },
} as const;

const automationOf = (stored: Partial<OrderAutomation> | null, patch: Partial<OrderAutomation> = {}): OrderAutomation => ({
  autoApproveQrOrders: patch.autoApproveQrOrders ?? stored?.autoApproveQrOrders === true,
  autoApproveMarketplaceOrders: patch.autoApproveMarketplaceOrders ?? stored?.autoApproveMarketplaceOrders === true,
});

export class GeneralSettings {
  constructor(private readonly store: SettingsStore) {}

  async getAppSettings(): Promise<AppSettings> {
    return { ...GENERAL_SETTINGS.AppSettings.defaults, ...(await this.store.value("AppSettings")) };
  }

  setAppSettings(patch: Partial<AppSettings>): Promise<void> {
    const s = GENERAL_SETTINGS.AppSettings;
    return this.store.change("AppSettings", s.description, (cur) => ({ ...s.defaults, ...cur, ...patch }));
  }

  async getCurrencySettings(): Promise<CurrencySettings> {
    return { ...GENERAL_SETTINGS.CurrencySettings.defaults, ...(await this.store.value("CurrencySettings")) };
  }

  setCurrencySettings(patch: Partial<CurrencySettings>): Promise<void> {
    const s = GENERAL_SETTINGS.CurrencySettings;
    return this.store.change("CurrencySettings", s.description, (cur) => ({ ...s.defaults, ...cur, ...patch }));
  }

  async getRestaurantInfo(): Promise<RestaurantInfo> {
    return { ...(await this.store.value("RestaurantInfo")) };
  }

  setRestaurantInfo(patch: Partial<RestaurantInfo>): Promise<void> {
    return this.store.change("RestaurantInfo", GENERAL_SETTINGS.RestaurantInfo.description, (cur) => ({ ...cur, ...patch }));
  }

  async getOrderAutomation(): Promise<OrderAutomation> {
    return automationOf(await this.store.value("OrderAutomation"));
  }

  setOrderAutomation(patch: Partial<OrderAutomation>): Promise<void> {
    return this.store.change("OrderAutomation", GENERAL_SETTINGS.OrderAutomation.description, (cur) => automationOf(cur, patch));
  }
}
