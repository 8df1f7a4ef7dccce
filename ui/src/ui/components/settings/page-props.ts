// What the settings screen gives each section's page; a page reads its controllers from the settings' context.
import type { SettingsFrame } from "../../../controllers/settings";
import type { Readable } from "../../../shared/observable";

export interface SettingsPageProps {
  frame: SettingsFrame;
  section: number;
  runtime: "shell" | "web";
  wide: Readable<boolean>;
}
