// The page of each settings section, by tile number. A section without a page here shows a placeholder.
import type { Component } from "svelte";
import type { SettingsPageProps } from "../components/settings/page-props";
import MenuPage from "./menu/MenuPage.svelte";

export type { SettingsPageProps } from "../components/settings/page-props";

export const SETTINGS_PAGES: Partial<Record<number, Component<SettingsPageProps>>> = {
  2: MenuPage,
};
