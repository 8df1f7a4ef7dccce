// The navigation bar's targets: home and the sales screen open at once, the others behind their screen right.
import type { ScreenKey } from "../../services/staff";
import type { GateResult } from "./pin-gate";

export type NavTarget = "home" | "dashboard" | "cashbox" | "reports" | "end-day" | "settings";
type Opens = "home" | "dashboard" | "cashbox" | "reports" | "end-day" | "settings";

const NAV_ROWS: Readonly<Record<string, { screen: ScreenKey | null; view: Opens }>> = {
  home: { screen: null, view: "home" },
  dashboard: { screen: null, view: "dashboard" },
  cashbox: { screen: "cashbox", view: "cashbox" },
  reports: { screen: "reports", view: "reports" },
  "end-day": { screen: "endoftheday", view: "end-day" },
};
const SETTINGS_ROW = { screen: "settings" as const, view: "settings" as const };

export const fullScreenFailedText = (text: string) => `Tam ekran değiştirilemedi: ${text}`;

export interface NavDeps {
  requireAccess(screen: ScreenKey, proceed: () => unknown): Promise<GateResult>;
  setView(view: Opens): void;
  clearSubCategory(view: "settings" | "reports"): void;
  /** Reports and cashbox load their data when they open. */
  load(view: "reports" | "cashbox"): Promise<unknown> | unknown;
  toggleFullScreen(): Promise<unknown>;
  notifyError(text: string): void;
  describe(failure: unknown): string;
}

export class NavUi {
  constructor(private readonly d: NavDeps) {}

  async handleNavigate(target: string): Promise<GateResult> {
    const row = NAV_ROWS[target] ?? SETTINGS_ROW;
    const open = async () => {
      if (row.view === "settings" || row.view === "reports") this.d.clearSubCategory(row.view);
      if (row.view === "reports" || row.view === "cashbox") await this.d.load(row.view);
      this.d.setView(row.view);
    };
    if (row.screen === null) {
      await open();
      return { executed: true };
    }
    return this.d.requireAccess(row.screen, open);
  }

  async handleToggleFullScreen(): Promise<void> {
    try {
      await this.d.toggleFullScreen();
    } catch (e) {
      this.d.notifyError(fullScreenFailedText(this.d.describe(e)));
    }
  }
}
