// The page of each settings section, by tile number. A section without a page here shows a placeholder.
import type { Component } from "svelte";
import type { FrameControllers } from "../../controllers/shell";
import type { SettingsFrame } from "../../controllers/settings";
import type { Readable } from "../../shared/observable";

export interface SettingsPageProps {
  frame: SettingsFrame;
  section: number;
  ui: Partial<FrameControllers>;
  runtime: "shell" | "web";
  wide: Readable<boolean>;
}

import GeneralPage from "./general/GeneralPage.svelte";
import DiagnosticsPage from "./diagnostics/DiagnosticsPage.svelte";
import PrintersPage from "./printers/PrintersPage.svelte";
import TerminalsPage from "./terminals/TerminalsPage.svelte";
import ReservationsPage from "./reservations/ReservationsPage.svelte";
import KitchenPage from "./kitchen/KitchenPage.svelte";

export const SETTINGS_PAGES: Partial<Record<number, Component<SettingsPageProps>>> = { 7: PrintersPage, 9: GeneralPage, 10: TerminalsPage, 11: ReservationsPage, 12: DiagnosticsPage, 13: KitchenPage };
