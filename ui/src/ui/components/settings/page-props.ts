// What the settings screen gives each section's page.
import type { FrameControllers } from "../../../controllers/shell";
import type { SettingsFrame } from "../../../controllers/settings";
import type { Readable } from "../../../shared/observable";

export interface SettingsPageProps {
  frame: SettingsFrame;
  section: number;
  ui: Partial<FrameControllers>;
  runtime: "shell" | "web";
  wide: Readable<boolean>;
}
