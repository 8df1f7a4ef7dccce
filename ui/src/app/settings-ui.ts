// The settings screen's controllers over the composition; the root's shell UI takes them beside its own.
import {
  CustomersUi,
  FloorsAndTablesUi,
  GeneralSettingsUi,
  MenuSettingsUi,
  QrPrintUi,
  RecipesUi,
  StockSettingsUi,
  type LiveRecord,
  type MarketplaceAvailabilityPort,
} from "../controllers/settings";
import type { ShellState } from "../controllers/shell";
import { validateDocument, type CollectionName } from "../domain/documents/registry";
import { userText } from "../infrastructure/errors";
import { qrImage } from "../infrastructure/images";
import { log } from "../infrastructure/log/log";
import type { Readable } from "../shared/observable";
import type { Composition } from "./composition-root";
import { ACCOUNT_PORTAL, ONLINE_MENU } from "./version";

type Legacy = Composition["services"]["legacy"];
export type FollowCollection = <T>(legacy: Legacy, name: string, parse: (doc: { _id: string }) => T) => Readable<readonly T[]>;

/** The restaurant's name from the business information, for the settings screen's about panel. */
function companyNameOf(legacy: Legacy): string | null {
  const value = (legacy.settingsSnapshot()?.RestaurantInfo as { value?: { companyName?: unknown } } | null | undefined)?.value;
  const name = value?.companyName;
  return typeof name === "string" && name.trim() !== "" ? name : null;
}

export function buildSettingsUi(c: Composition, o: { shell: ShellState; follow: FollowCollection }) {
  const s = c.services;
  // The cache keeps a document without its revision and store members: its own members are read as a new
  // document's, and its id beside them.
  const live = <N extends CollectionName>(name: N): Readable<readonly LiveRecord<N>[]> =>
    o.follow(s.legacy, name, (d) => {
      const { _id, ...own } = d;
      return { ...validateDocument(name, own, "new"), _id };
    });
  const notice = { notify: (t: string) => o.shell.notify(t), describe: (e: unknown, context: string) => userText(e, context) };
  const products = live("products");
  const stocks = live("stocks");
  const availability = (): MarketplaceAvailabilityPort => s.marketplaceAvailability;

  const menuSettingsUi = new MenuSettingsUi({
    ...notice,
    categories: live("categories"),
    subCategories: live("sub_cats"),
    products,
    categoryService: s.categories,
    productService: s.products,
    printers: () => s.printerAdmin.listSaved(),
    availability,
  });
  const floorsAndTablesUi = new FloorsAndTablesUi({ ...notice, floors: live("floors"), tables: live("tables"), floorService: s.floors, tableService: s.tablesCrud });
  const stockSettingsUi = new StockSettingsUi({
    ...notice,
    categories: live("stocks_cat"),
    items: stocks,
    groupService: s.stockCategories,
    cardService: s.stocks,
    receipts: s.stockReceipts,
    warn: (t, e) => log.warn(t, e),
  });
  const recipesUi = new RecipesUi({ ...notice, recipes: live("recipes"), products, stocks, service: s.recipes });
  const customersUi = new CustomersUi({ ...notice, customers: live("customers"), service: s.customers });
  const generalSettingsUi = new GeneralSettingsUi({ ...notice, service: s.generalSettings });
  const qrPrintUi = new QrPrintUi({
    ...notice,
    restaurantInfo: () => s.generalSettings.getRestaurantInfo(),
    menuBase: ONLINE_MENU,
    portal: ACCOUNT_PORTAL,
    printCard: async (heading, address, owner) => {
      const printer = await s.receiptPrinting.billPrinter();
      return printer === null ? null : s.receiptPrinting.printQRCode(printer, heading, address, owner);
    },
    ownerName: () => s.staffSession.activeUser.get()?.name ?? null,
    qrImage: (text) => qrImage(text),
  });

  return {
    runtime: s.runtime,
    companyName: () => companyNameOf(s.legacy),
    menuSettingsUi,
    floorsAndTablesUi,
    stockSettingsUi,
    recipesUi,
    customersUi,
    generalSettingsUi,
    qrPrintUi,
  };
}
