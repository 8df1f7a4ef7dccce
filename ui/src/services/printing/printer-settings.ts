// The saved printers and the automatic-printing switches, kept as the `Printers` and `PrintAutomation` settings.
import { PRINT_AUTOMATION_DEFAULT } from "../../domain/documents/collections-settings";
import type { SavedPrinter } from "./addresses";
import type { SettingsDocuments, SettingValue } from "./settings-docs";

export type PrintAutomation = SettingValue<"PrintAutomation">;

export class PrinterSettings {
  constructor(private readonly settings: SettingsDocuments) {}

  async listSaved(): Promise<SavedPrinter[]> {
    return (await this.settings.value("Printers")) ?? [];
  }

  save(entry: SavedPrinter): Promise<void> {
    return this.settings.change("Printers", "Yazıcılar", (list) => [...(list ?? []), entry]);
  }

  update(entry: SavedPrinter, oldName: string): Promise<void> {
    return this.settings.change("Printers", "Yazıcılar", (list) => (list === null ? null : [...list.filter((p) => p.name !== oldName), entry]));
  }

  remove(name: string): Promise<void> {
    return this.settings.change("Printers", "Yazıcılar", (list) => (list === null ? null : list.filter((p) => p.name !== name)));
  }

  async getAutomation(): Promise<PrintAutomation> {
    return { ...PRINT_AUTOMATION_DEFAULT, ...(await this.settings.value("PrintAutomation")) };
  }

  setAutomation(values: Partial<PrintAutomation>): Promise<void> {
    return this.settings.change("PrintAutomation", "Otomatik Yazdırma", (stored) => ({ ...PRINT_AUTOMATION_DEFAULT, ...stored, ...values }));
  }
}
