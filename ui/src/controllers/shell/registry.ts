// The controllers the screens reach, by area: each part of the interface asks only for its area's controllers,
// and reads them typed. The composition root builds one value of `FrameControllers`; a controller missing from it,
// or one it holds that is not listed here, fails the build.
import type { CardChargeDialog } from "../card-charge";
import type { CashboxCategoriesUi, CashboxUi } from "../cashbox";
import type { DashboardData, DashboardUi, MarketplaceUi, MenuOrdersUi } from "../dashboard";
import type { DiagnosticsReportUi, DiagnosticsUi, OutboxDiagnosticsUi } from "../diagnostics";
import type { BusinessDayUi, EndDayUi } from "../end-of-day";
import type { KitchenLanUi, KitchenPairingUi } from "../kitchen";
import type { OnboardingUi } from "../onboarding";
import type { CartUi, CheckReopenUi, OrderEntryUi, TableTransferUi } from "../order-entry";
import type { PaymentUi } from "../payment";
import type { ReportsReadModel, ReportsUi } from "../reports";
import type { SatelliteLockUi } from "../satellite-lock";
import type { CustomersUi, FloorsAndTablesUi, GeneralSettingsUi, MenuSettingsUi, QrPrintUi, RecipesUi, StockSettingsUi } from "../settings";
import type { DeveloperMode } from "../settings/general";
import type { PrintersUi } from "../settings/printers";
import type { ReservationsUi } from "../settings/reservations";
import type { NavUi, PinGateUi, StaffLoginUi, UsersSettingsUi } from "../staff";
import type { TablesViewUi } from "../tables";
import type { PaymentTerminalSettingsUi, TerminalPaymentUi } from "../terminal-payment";
import type { UpdateUi } from "../update";
import type { CallerIdLinkStatus } from "../../services/app-actions";
import type { LockState, SummaryView } from "../../services/satellite-lock";
import type { BusinessDayState } from "../../domain/business-day/fold";
import type { Readable } from "../../shared/observable";
import type { PrinterStatusUi } from "./printer-status";
import type { Lifecycle } from "./lifecycle";
import type { ShellState } from "./shell-state";

/** A document of a list the screens show by its id and name. */
export interface NamedItem {
  readonly _id: string;
  readonly name: string;
}
/** The order screens' menu and tables. */
export interface OrderCatalogue {
  // The screen reads the menu's documents through its own model, which checks each one's members.
  products: Readable<readonly unknown[]>;
  categories: Readable<readonly unknown[]>;
  subCategories: Readable<readonly unknown[]>;
  tables: Readable<readonly unknown[]>;
  internetReachable: Readable<boolean>;
  systemTable: (name: string) => "fast-sale" | "virtual" | null;
}

/** The application's actions the screens start. */
export interface FrameActions {
  resetApp(): void;
  /** Empties this register's local data but `settings`, after the checks that nothing unsent is lost. */
  resetLocalData(): Promise<void>;
  changeRole(): void;
  /** The caller-ID link's state as the shell shows it. */
  callerIdStatus(): CallerIdLinkStatus | null;
  /** Opens the caller's check from the incoming-call dialog, where the application offers it. */
  openCallerCheck?(number: string): void;
}

/** Every controller and value of the root's frame, by the name the screens read it under. */
export interface FrameControllers {
  // The frame's own.
  navUi: NavUi;
  staffLoginUi: StaffLoginUi;
  pinGateUi: PinGateUi;
  usersSettingsUi: UsersSettingsUi;
  lifecycle: Lifecycle;
  printerStatusUi: PrinterStatusUi;
  onboardingUi: OnboardingUi;
  /** The link state of a satellite with its lock; the lock screen shows it over the work views. */
  satelliteLock: Readable<LockState>;
  satelliteLockUi: SatelliteLockUi<SummaryView>;
  staffName: Readable<{ name: string; role: string } | null>;
  updateUi: UpdateUi;
  shellState: ShellState;
  appVersion: string;
  appActions: FrameActions;
  runtime: "shell" | "web";
  companyName: () => string | null;
  /** Whether the page may reload now (onto a new version) without losing work. */
  interruptGuard(): boolean;
  // The order road.
  orderEntry: OrderEntryUi;
  cartUi: CartUi;
  paymentUi: PaymentUi;
  orderCatalogue: OrderCatalogue;
  menuOrdersUi: MenuOrdersUi;
  marketplaceUi: MarketplaceUi;
  dashboardData: DashboardData;
  dashboardUi: DashboardUi;
  tablesViewUi: TablesViewUi;
  tableTransferUi: TableTransferUi;
  checkReopenUi: CheckReopenUi;
  /** The card-charge dialog shown over everything; the terminal payment queue puts its dialog here. */
  cardChargeUi: Readable<CardChargeDialog | null>;
  terminalPaymentUi: TerminalPaymentUi;
  readModelUi: ReportsReadModel;
  // The day, the cashbox and the reports.
  businessDayUi: BusinessDayUi;
  businessDayState: Readable<BusinessDayState>;
  endDayUi: EndDayUi;
  confirmCloseDay: () => void;
  load: (view: "reports" | "cashbox") => Promise<void>;
  cashboxUi: CashboxUi;
  cashboxCategoriesUi: CashboxCategoriesUi;
  cashboxCategoryList: Readable<readonly NamedItem[]>;
  cashboxStaff: Readable<readonly NamedItem[]>;
  reportsUi: ReportsUi;
  // The settings.
  menuSettingsUi: MenuSettingsUi;
  floorsAndTablesUi: FloorsAndTablesUi;
  stockSettingsUi: StockSettingsUi;
  recipesUi: RecipesUi;
  customersUi: CustomersUi;
  generalSettingsUi: GeneralSettingsUi;
  qrPrintUi: QrPrintUi;
  developerModeUi: DeveloperMode;
  developerMode: Readable<boolean>;
  reservationsUi: ReservationsUi;
  printersUi: PrintersUi;
  paymentTerminalSettingsUi: PaymentTerminalSettingsUi;
  kitchenPairingUi: KitchenPairingUi;
  kitchenLanUi: KitchenLanUi;
  outboxDiagnosticsUi: OutboxDiagnosticsUi;
  diagnosticsUi: DiagnosticsUi;
  diagnosticsReportUi: DiagnosticsReportUi;
  flushOutboxNow: () => Promise<void>;
}
type ControllerName = keyof FrameControllers;

export const CONTROLLER_AREAS = {
  navbar: ["navUi", "staffLoginUi", "lifecycle", "printerStatusUi", "orderEntry"],
  orders: [
    "orderEntry", "cartUi", "paymentUi", "orderCatalogue", "tableTransferUi", "qrPrintUi", "customersUi", "dashboardData", "tablesViewUi",
    "menuOrdersUi", "marketplaceUi", "dashboardUi",
  ],
  reports: ["reportsUi", "readModelUi", "stockSettingsUi", "cashboxCategoriesUi", "checkReopenUi"],
  settings: [
    "appActions", "appVersion", "businessDayState", "businessDayUi", "cashboxCategoriesUi", "companyName", "confirmCloseDay", "customersUi",
    "developerMode", "developerModeUi", "diagnosticsReportUi", "diagnosticsUi", "flushOutboxNow", "floorsAndTablesUi",
    "generalSettingsUi", "kitchenLanUi", "kitchenPairingUi", "lifecycle", "menuSettingsUi", "outboxDiagnosticsUi",
    "paymentTerminalSettingsUi", "printersUi", "recipesUi", "reservationsUi", "runtime", "shellState", "stockSettingsUi",
    "terminalPaymentUi", "updateUi", "usersSettingsUi",
  ],
} as const satisfies Record<string, readonly ControllerName[]>;
export type ControllerArea = keyof typeof CONTROLLER_AREAS;

/** The frame's own values reach every area. */
const EVERY_AREA = ["staffName", "satelliteLock"] as const satisfies readonly ControllerName[];
export type AreaControllers<A extends ControllerArea> = Pick<FrameControllers, (typeof CONTROLLER_AREAS)[A][number] | (typeof EVERY_AREA)[number]>;

export const SHELL_UI_MISSING = "ShellUi sağlanmamış — bu ekran yalnız provideShellUi() sonrası render edilmeli.";

export interface ShellUi {
  ui: FrameControllers;
  shell: ShellState;
  actions: FrameActions;
  version: string;
}
/** What one area of the interface is given: its controllers, with the shell and the actions. */
export interface AreaUi<A extends ControllerArea> extends Omit<ShellUi, "ui"> {
  ui: AreaControllers<A>;
}

/** The controllers of the named area only, with the shell and the actions. */
export function shellUiFor<A extends ControllerArea>(all: ShellUi | undefined, area: A): AreaUi<A> {
  if (all === undefined) throw new Error(SHELL_UI_MISSING);
  const names: readonly ControllerName[] = [...EVERY_AREA, ...CONTROLLER_AREAS[area]];
  const ui = Object.fromEntries(names.map((name) => [name, all.ui[name]])) as AreaControllers<A>;
  return { ...all, ui };
}
