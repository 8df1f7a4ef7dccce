// What the printer settings screen uses: discovery and status through the native side, the saved list and the
// switches, and after every change of the list the native allow-list renewed from it.
import type { PrinterClient } from "../../infrastructure/devices";
import { nativeAllowlistEntries, printerTarget, canonicalHost, type SavedPrinter } from "./addresses";
import type { PrintAutomation, PrinterSettings } from "./printer-settings";

export class PrinterAdmin {
  constructor(
    private readonly printers: PrinterClient,
    private readonly settings: PrinterSettings,
  ) {}

  discover(timeoutMs = 3_000) {
    return this.printers.discover(timeoutMs);
  }

  status(printer: SavedPrinter): Promise<boolean> {
    const { host, port } = printerTarget(printer);
    return this.printers.status(canonicalHost(host), port);
  }

  listSaved() {
    return this.settings.listSaved();
  }

  getAutomation() {
    return this.settings.getAutomation();
  }

  setAutomation(values: Partial<PrintAutomation>) {
    return this.settings.setAutomation(values);
  }

  async save(entry: SavedPrinter): Promise<void> {
    await this.settings.save(entry);
    await this.syncAllowlist();
  }

  async update(entry: SavedPrinter, oldName: string): Promise<void> {
    await this.settings.update(entry, oldName);
    await this.syncAllowlist();
  }

  async remove(name: string): Promise<void> {
    await this.settings.remove(name);
    await this.syncAllowlist();
  }

  /** The native allow-list from the saved printers; the number of entries the native side took. */
  async syncAllowlist(): Promise<number> {
    return this.printers.setAllowlist(nativeAllowlistEntries(await this.settings.listSaved()));
  }
}
