// The settings screen's controllers over the composition; the root's shell UI takes them beside its own.
import type { ShellState } from "../controllers/shell";
import type { Composition } from "./composition-root";

/** The restaurant's name from the business information, for the settings screen's about panel. */
function companyNameOf(legacy: Composition["services"]["legacy"]): string | null {
  const value = (legacy.settingsSnapshot()?.RestaurantInfo as { value?: { companyName?: unknown } } | null | undefined)?.value;
  const name = value?.companyName;
  return typeof name === "string" && name.trim() !== "" ? name : null;
}

export function buildSettingsUi(c: Composition, _shell: ShellState) {
  const s = c.services;
  return {
    runtime: s.runtime,
    companyName: () => companyNameOf(s.legacy),
  };
}
