// The general settings controller (the four documents shown together, newest load only) and the table's QR card.
import type { AppSettings, CurrencySettings, GeneralSettings, OrderAutomation, RestaurantInfo } from "../../services/general-settings";
import { QR_TEXTS, tableQrUrl } from "../../services/general-settings";
import { Observable } from "../../shared/observable";
import { reported, type NoticeDeps } from "./notice";

export const GENERAL_UI_TEXTS = {
  appSaved: "Uygulama seçenekleri kaydedildi.",
  currencySaved: "Döviz kurları kaydedildi.",
  infoSaved: "İşletme bilgileri güncellendi.",
  automationSaved: "Sipariş otomasyon ayarları kaydedildi.",
  refreshFailed: (text: string) => `Genel ayarlar yenilenemedi: ${text}`,
} as const;

export interface GeneralValues {
  app: AppSettings;
  currency: CurrencySettings;
  restaurant: RestaurantInfo;
  automation: OrderAutomation;
}

export interface GeneralSettingsUiDeps extends NoticeDeps {
  service: GeneralSettings;
}

export class GeneralSettingsUi {
  readonly values = new Observable<GeneralValues | null>(null);
  private load = 0;

  constructor(private readonly d: GeneralSettingsUiDeps) {}

  async refresh(): Promise<void> {
    const mine = ++this.load;
    const s = this.d.service;
    try {
      const [app, currency, restaurant, automation] = await Promise.all([s.getAppSettings(), s.getCurrencySettings(), s.getRestaurantInfo(), s.getOrderAutomation()]);
      if (mine === this.load) this.values.set({ app, currency, restaurant, automation });
    } catch (e) {
      if (mine === this.load) this.d.notify(GENERAL_UI_TEXTS.refreshFailed(this.d.describe(e, "")));
    }
  }

  private merge<K extends keyof GeneralValues>(key: K, patch: Partial<GeneralValues[K]>): void {
    const v = this.values.get();
    if (v !== null) this.values.set({ ...v, [key]: { ...v[key], ...patch } });
  }

  private async saved<K extends keyof GeneralValues>(key: K, patch: Partial<GeneralValues[K]>, write: () => Promise<void>, done: string, context: string) {
    const ok = await reported(this.d, write, done, context);
    if (ok) this.merge(key, patch);
    return ok;
  }

  saveAppSettings(patch: Partial<AppSettings>) {
    return this.saved("app", patch, () => this.d.service.setAppSettings(patch), GENERAL_UI_TEXTS.appSaved, "Uygulama seçenekleri kaydedilemedi");
  }

  saveCurrencySettings(patch: Partial<CurrencySettings>) {
    return this.saved("currency", patch, () => this.d.service.setCurrencySettings(patch), GENERAL_UI_TEXTS.currencySaved, "Döviz kurları kaydedilemedi");
  }

  saveRestaurantInfo(patch: Partial<RestaurantInfo>) {
    return this.saved("restaurant", patch, () => this.d.service.setRestaurantInfo(patch), GENERAL_UI_TEXTS.infoSaved, "İşletme bilgileri güncellenemedi");
  }

  saveOrderAutomation(patch: Partial<OrderAutomation>) {
    return this.saved("automation", patch, () => this.d.service.setOrderAutomation(patch), GENERAL_UI_TEXTS.automationSaved, "Sipariş otomasyon ayarları kaydedilemedi");
  }
}

export interface QrTable {
  _id: string;
  name: string;
}

export interface QrPrintDeps extends NoticeDeps {
  restaurantInfo: () => Promise<RestaurantInfo>;
  menuBase: string;
  portal: string;
  /** The first configured printer's print of the card; null when no printer is configured. */
  printCard: (heading: string, address: string, owner: string) => Promise<string | null>;
  ownerName: () => string | null;
  /** The QR image of the address (256 dots), null when it cannot be made. */
  qrImage: (text: string) => Promise<string | null>;
}

export class QrPrintUi {
  readonly modal = new Observable<{ table: QrTable; url: string } | null>(null);
  readonly busy = new Observable(false);
  /** The dialog's image: "making" while it is made, then its data address or null. */
  readonly image = new Observable<string | null | "making">(null);

  constructor(private readonly d: QrPrintDeps) {}

  async open(table: QrTable): Promise<boolean> {
    let info: RestaurantInfo;
    try {
      info = await this.d.restaurantInfo();
    } catch (e) {
      this.d.notify(this.d.describe(e, "QR kod oluşturulamadı"));
      return false;
    }
    const r = tableQrUrl({ menuBase: this.d.menuBase, portal: this.d.portal, info, tableId: table._id });
    if (!r.ok) {
      this.d.notify(r.message);
      return false;
    }
    const opened = { table, url: r.url };
    this.modal.set(opened);
    this.image.set("making");
    void this.d.qrImage(r.url).then(
      (src) => this.modal.get() === opened && this.image.set(src),
      () => this.modal.get() === opened && this.image.set(null),
    );
    return true;
  }

  close(): void {
    if (this.busy.get()) return;
    this.modal.set(null);
    this.image.set(null);
  }

  async print(): Promise<boolean> {
    const m = this.modal.get();
    if (m === null || this.busy.get()) return false;
    this.busy.set(true);
    try {
      const sent = await this.d.printCard(m.table.name, m.url, this.d.ownerName() || QR_TEXTS.defaultOwner);
      if (sent === null) {
        this.d.notify(QR_TEXTS.noPrinter);
        return false;
      }
      this.d.notify(sent);
      return true;
    } catch (e) {
      this.d.notify(QR_TEXTS.printFailed(this.d.describe(e, "")));
      return false;
    } finally {
      this.busy.set(false);
    }
  }
}
