// The catalogue, stock, customer and general-settings services over the local data layer: every write goes
// through the layer's gateway of the session attached at the time of the call.
import type { createLocalDataLayer } from "../services/data-session";
import { Categories, Products, Recipes, type EnsureReport } from "../services/catalogue";
import { Customers } from "../services/customers";
import { GeneralSettings } from "../services/general-settings";
import type { SettingsDocuments } from "../services/printing";
import { StockCards, StockCategories, StockConsumption, StockReceipts } from "../services/stock";
import type { Timers } from "../shared/timers";
import { log } from "../infrastructure/log/log";

type LocalDataLayer = ReturnType<typeof createLocalDataLayer>;

export interface SettingsServiceDeps {
  legacy: LocalDataLayer;
  settingsDocuments: SettingsDocuments;
  timers: Timers;
  /** The report service's counter entry of a new product or customer, once one is built. */
  ensureReport?: EnsureReport | null;
}

export function composeSettingsServices(d: SettingsServiceDeps) {
  const gateway = () => d.legacy.data;
  const warn = { warn: (text: string, failure?: unknown) => log.warn(text, failure) };
  const catalogue = { gateway, ensureReport: d.ensureReport ?? null, log: warn };
  const stocks = new StockCards(gateway, d.timers.nowMs);
  const consumption = new StockConsumption(gateway);
  return {
    categories: new Categories(catalogue),
    products: new Products(catalogue),
    recipes: new Recipes(catalogue),
    customers: new Customers({ ...catalogue, nowMs: d.timers.nowMs }),
    stockCategories: new StockCategories(gateway),
    stocks,
    stockReceipts: new StockReceipts({ events: () => d.legacy.stockEvents, gateway, cards: stocks, timers: d.timers, log: warn }),
    stockConsumption: { applyOpenDay: consumption.applyOpenDay.bind(consumption) },
    generalSettings: new GeneralSettings(d.settingsDocuments),
  };
}
export type SettingsServices = ReturnType<typeof composeSettingsServices>;
