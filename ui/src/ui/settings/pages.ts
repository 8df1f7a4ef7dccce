// The page of each settings section, by tile number. A section without a page here shows a placeholder.
import type { Component } from "svelte";
import type { SettingsPageProps } from "../components/settings/page-props";
import StaffPage from "./staff/StaffPage.svelte";
import MenuPage from "./menu/MenuPage.svelte";
import SeatingPage from "./seating/SeatingPage.svelte";
import StockPage from "./stock/StockPage.svelte";
import RecipesPage from "./recipes/RecipesPage.svelte";
import CustomersPage from "./customers/CustomersPage.svelte";
import CashboxPage from "./customers/CashboxPage.svelte";

export type { SettingsPageProps } from "../components/settings/page-props";

import GeneralPage from "./general/GeneralPage.svelte";
import DiagnosticsPage from "./diagnostics/DiagnosticsPage.svelte";
import PrintersPage from "./printers/PrintersPage.svelte";
import TerminalsPage from "./terminals/TerminalsPage.svelte";
import ReservationsPage from "./reservations/ReservationsPage.svelte";
import KitchenPage from "./kitchen/KitchenPage.svelte";

export const SETTINGS_PAGES: Partial<Record<number, Component<SettingsPageProps>>> = {
  1: StaffPage,
  2: MenuPage,
  3: SeatingPage,
  4: StockPage,
  5: RecipesPage,
  6: CustomersPage,
  7: PrintersPage,
  8: CashboxPage,
  9: GeneralPage,
  10: TerminalsPage,
  11: ReservationsPage,
  12: DiagnosticsPage,
  13: KitchenPage,
};
