// The settings screen's frame for one life of the screen: which tiles are listed, the selected section, each
// section's current tab, the sub-navigation under the selected tile and the general settings' {tab, section} view.
import { Observable, type Readable, type Unsubscribe } from "../../shared/observable";
import {
  DIAGNOSTICS_SECTION,
  GENERAL_SECTION,
  GENERAL_SECTIONS,
  LAST_UNFOLDING_SECTION,
  MENU_SECTION,
  PRINTERS_SECTION,
  RESERVATIONS_SECTION,
  SETTINGS_SECTIONS,
  defaultTab,
  sectionById,
  type SettingsSection,
} from "./sections";

export interface SubNavItem {
  key: string;
  label: string;
  level: 1 | 2;
  current: boolean;
  active: boolean;
  disabled: boolean;
  title: string;
  run: () => void;
}

export interface SubNavList {
  id: string;
  ariaLabel: string;
  items: readonly SubNavItem[];
}

export interface GeneralView {
  tab: string;
  section: string;
}

export interface SettingsFrameDeps {
  /** The shell's settings category: the selected section's number as text, or null. */
  selected: Observable<string | null>;
  developerMode: Readable<boolean>;
  runtime: "shell" | "web";
  wide: Readable<boolean>;
  /** Run each time the reservations section is chosen outside a browser. */
  refreshReservations?: () => void;
}

const parseSection = (v: string | null): number | null => {
  if (v === null) return null;
  const n = Number(v);
  return Number.isInteger(n) && sectionById(n) !== undefined ? n : null;
};

export class SettingsFrame {
  readonly tiles = new Observable<readonly SettingsSection[]>([]);
  readonly section = new Observable<number | null>(null);
  /** Each section's current tab for the life of the screen. */
  readonly tabs = new Observable<Readonly<Record<number, string>>>({});
  readonly generalView = new Observable<GeneralView>({ tab: "general", section: GENERAL_SECTIONS[0]!.key });
  /** Goes up by one when "Kategoriler" is chosen in the menu section's sub-navigation. */
  readonly menuReset = new Observable(0);
  readonly subNav = new Observable<SubNavList | null>(null);
  private menuOpenedWide = false;
  private readonly stops: Unsubscribe[] = [];

  constructor(private readonly d: SettingsFrameDeps) {
    // Opening the screen shows the about panel first.
    d.selected.set(null);
    this.stops.push(
      d.developerMode.subscribe((on) => {
        this.tiles.set(SETTINGS_SECTIONS.filter((s) => on || s.developerOnly !== true));
        if (!on && this.section.get() === DIAGNOSTICS_SECTION) d.selected.set(null);
      }),
      d.selected.subscribe((v) => {
        const n = parseSection(v);
        this.section.set(n !== null && this.tiles.get().some((t) => t.id === n) ? n : null);
        this.refreshSubNav();
      }),
      d.wide.subscribe(() => this.refreshSubNav()),
      this.tabs.subscribe(() => this.refreshSubNav()),
      this.generalView.subscribe(() => this.refreshSubNav()),
    );
  }

  dispose(): void {
    for (const stop of this.stops.splice(0)) stop();
  }

  select(id: number): void {
    if (!this.tiles.get().some((t) => t.id === id)) return;
    if (id === MENU_SECTION && this.d.wide.get() && !this.menuOpenedWide) {
      this.menuOpenedWide = true;
      this.setTab(MENU_SECTION, "products");
    }
    this.d.selected.set(String(id));
    if (id === RESERVATIONS_SECTION && this.d.runtime !== "web") this.d.refreshReservations?.();
  }

  tabOf(id: number): string {
    return this.tabs.get()[id] ?? defaultTab(id);
  }

  setTab(id: number, key: string): void {
    this.tabs.set({ ...this.tabs.get(), [id]: key });
  }

  setGeneralView(view: GeneralView): void {
    this.generalView.set(view);
  }

  /** Whether the selected section's tile unfolds a sub-navigation here. */
  unfolds(id: number): boolean {
    if (!this.d.wide.get() || id < 1 || id > LAST_UNFOLDING_SECTION) return false;
    return !(id === PRINTERS_SECTION && this.d.runtime === "web");
  }

  private refreshSubNav(): void {
    const id = this.section.get();
    if (id === null || !this.unfolds(id)) return this.subNav.set(null);
    const s = sectionById(id)!;
    const items = id === GENERAL_SECTION ? this.generalItems() : this.tabItems(s);
    this.subNav.set({ id: `settings-subnav-${id}`, ariaLabel: `${s.tile} alt menüsü`, items });
  }

  private tabItems(s: SettingsSection): SubNavItem[] {
    const current = this.tabOf(s.id);
    return s.tabs.map((t) => ({
      key: t.key,
      label: t.label,
      level: 1,
      current: t.key === current,
      active: false,
      disabled: false,
      title: t.label,
      run: () => {
        this.setTab(s.id, t.key);
        if (s.id === MENU_SECTION && t.key === "menu") this.menuReset.update((n) => n + 1);
      },
    }));
  }

  private generalItems(): SubNavItem[] {
    const view = this.generalView.get();
    const item = (key: string, label: string, level: 1 | 2, current: boolean, run: () => void): SubNavItem => ({
      key, label, level, current, active: level === 1 && key === "general" && view.tab === "general", disabled: false, title: label, run,
    });
    const [general, ...others] = sectionById(GENERAL_SECTION)!.tabs;
    const out = [item(general!.key, general!.label, 1, view.tab === "general", () => this.setGeneralView({ tab: "general", section: view.section }))];
    if (view.tab === "general") {
      for (const s of GENERAL_SECTIONS) {
        out.push(item(s.key, s.label, 2, view.section === s.key, () => this.setGeneralView({ tab: "general", section: s.key })));
      }
    }
    for (const t of others) out.push(item(t.key, t.label, 1, view.tab === t.key, () => this.setGeneralView({ tab: t.key, section: view.section })));
    return out;
  }
}

/** Enter and Space with focus select a tile, as a click does. */
export const selectsTile = (key: string): boolean => key === "Enter" || key === " ";
