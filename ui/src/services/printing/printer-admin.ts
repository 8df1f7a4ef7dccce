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

export const ALLOWLIST_FOLLOW_TEXT = "[yazıcı] yazıcı izin listesi yenilenemedi";

/**
 * Renews the native allow-list whenever the saved printers change, whichever register wrote them: a printer
 * saved on a satellite must print on the primary without a restart.
 */
export class AllowlistFollower {
  private seen: string | null = null;

  constructor(
    private readonly renew: () => Promise<unknown>,
    private readonly warn: (text: string, failure?: unknown) => void,
  ) {}

  /** Takes the settings documents as they stand; renews when their printer lists differ from the last seen. */
  observe(settings: readonly { key?: unknown; value?: unknown }[]): void {
    const printers = settings
      .filter((d) => d.key === "Printers")
      .map((d) => JSON.stringify(d.value ?? null))
      .sort()
      .join("\n");
    if (printers === this.seen) return;
    this.seen = printers;
    this.renew().catch((e: unknown) => this.warn(ALLOWLIST_FOLLOW_TEXT, e));
  }
}
