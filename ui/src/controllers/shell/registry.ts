// The controllers the screens reach, by area: each part of the interface asks only for its area's controllers.
import type { Readable } from "../../shared/observable";
import type { PrinterStatusUi } from "./printer-status";
import type { Lifecycle } from "./lifecycle";
import type { ShellState } from "./shell-state";

export const CONTROLLER_AREAS = {
  navbar: ["navUi", "staffLoginUi", "lifecycle", "printerStatusUi", "orderEntry"],
  overlays: ["terminalPaymentUi", "qrPrintUi", "tableTransferUi", "satelliteLockUi"],
  screens: [
    "businessDayUi", "cashboxCategoriesUi", "cashboxUi", "diagnosticsUi", "endDayUi", "lifecycle", "navUi", "onboardingUi",
    "orderEntry", "paymentUi", "qrPrintUi", "readModelUi", "staffLoginUi", "tableTransferUi", "usersSettingsUi",
  ],
  dashboard: ["readModelUi", "menuOrdersUi", "marketplaceUi", "orderEntry", "paymentUi", "customersUi"],
  reports: ["reportsUi", "readModelUi", "stockSettingsUi", "cashboxCategoriesUi", "checkReopenUi"],
  settings: [
    "businessDayUi", "cashboxCategoriesUi", "customersUi", "outboxDiagnosticsUi", "diagnosticsReportUi", "diagnosticsUi",
    "floorsAndTablesUi", "generalSettingsUi", "kitchenPairingUi", "kitchenLanUi", "lifecycle", "menuSettingsUi",
    "paymentTerminalSettingsUi", "printersUi", "readModelUi", "recipesUi", "reservationsUi", "stockSettingsUi",
    "terminalPaymentUi", "updateUi", "usersSettingsUi",
  ],
} as const;
export type ControllerArea = keyof typeof CONTROLLER_AREAS;

export const SHELL_UI_MISSING = "ShellUi sağlanmamış — bu ekran yalnız provideShellUi() sonrası render edilmeli.";

/** What the root's frame shows of each controller it holds; the others join as their screens are built. */
export interface FrameControllers {
  navUi: { handleNavigate(target: string): Promise<unknown>; handleToggleFullScreen(): Promise<void> };
  staffLoginUi: { logout(): void };
  pinGateUi: { open: Readable<boolean>; error: Readable<string>; submitPin(pin: string): Promise<void>; cancelPin(): void };
  lifecycle: Lifecycle;
  printerStatusUi: PrinterStatusUi;
  /** The link state of a satellite with its lock; the lock screen shows it over the work views. */
  satelliteLock: Readable<{ kind: "linked" } | { kind: "locked"; reason: "revoked" | "primary-unreachable" | "no-network" }>;
  staffName: Readable<{ name: string; role: string } | null>;
  /** Whether the page may reload now (onto a new version) without losing work. */
  interruptGuard(): boolean;
  [name: string]: unknown;
}

export interface ShellUi {
  ui: FrameControllers;
  shell: ShellState;
  actions: Record<string, unknown>;
  version: string;
}

/** The controllers of the named areas only, with the shell and the actions. */
export function shellUiFor(all: ShellUi | undefined, ...areas: ControllerArea[]): Omit<ShellUi, "ui"> & { ui: Partial<FrameControllers> } {
  if (all === undefined) throw new Error(SHELL_UI_MISSING);
  // The frame's own values reach every area.
  const names = new Set<string>(["staffName", "satelliteLock", ...areas.flatMap((a) => CONTROLLER_AREAS[a])]);
  return { ...all, ui: Object.fromEntries(Object.entries(all.ui).filter(([k]) => names.has(k))) };
}
