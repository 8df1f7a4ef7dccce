// The printer settings page's rules and its controller: scan results offered as add forms, the add and edit
// forms' checks, and the printer list's actions over the print service and the printer settings, each reporting
// its own notice. Every change of the list renews the native allow-list (the printer admin does it).
import type { SavedPrinter } from "../../../services/printing";
export type { SavedPrinter } from "../../../services/printing";
import { Observable } from "../../../shared/observable";

export const DEFAULT_PRINTER_PORT = 9100;
export const MISSION_LABELS: Record<string, string> = { Adisyon: "Hesap Yazıcısı", Sipariş: "Sipariş Yazıcısı" };
export const missionLabel = (m: string): string => MISSION_LABELS[m] ?? "Belirtilmedi";
export const PRINTER_TEXTS = {
  browser: "Fiş yazıcısı yalnız Tezgaro POS masaüstü uygulamasında kullanılabilir. Tarayıcıdan ağdaki bir yazıcıya doğrudan bağlanmak mümkün değildir.",
  saved: (n: string) => `Yazıcı eklendi: ${n}.`,
  updated: (n: string) => `Yazıcı güncellendi: ${n}.`,
  removed: (n: string) => `Yazıcı silindi: ${n}.`,
  tested: (n: string) => `Test fişi gönderildi: ${n}.`,
  automation: "Otomatik yazdırma ayarı kaydedildi.",
  confirmRemove: (n: string) => `"${n}" yazıcısını kaldırmak istediğinize emin misiniz?`,
  failed: (what: string, t: string) => `${what}: ${t}`,
  ordersNotPrinted:
    'Sipariş fişleri otomatik yazdırılmıyor: "Koşullar" sekmesindeki "Sipariş fişleri otomatik yazdırılsın" açılana dek mutfağa fiş basılmaz. Gönderilen siparişin fişi masadaki "Yazdır" ile basılır.',
} as const;

export interface ScannedPrinter {
  id?: string;
  name?: string;
  ip: string;
  port?: number;
  protocol?: string;
  discovery_method?: string;
}
export interface PrinterForm {
  name: string;
  ip: string;
  note: string;
  mission: string;
}

const portOf = (s: ScannedPrinter) => (typeof s.port === "number" && s.port > 0 ? s.port : DEFAULT_PRINTER_PORT);

/** A scan row: its label, its detail line and the add form it opens (the bare address on the default port). */
export function scanRow(s: ScannedPrinter) {
  const port = portOf(s);
  const form: PrinterForm = {
    name: s.name && s.name.trim() !== "" ? s.name : s.ip,
    ip: port === DEFAULT_PRINTER_PORT ? s.ip : `${s.ip}:${port}`,
    note: s.protocol ?? "",
    mission: "Adisyon",
  };
  return { label: s.name || s.ip, detail: `${s.ip}:${port} · ${s.discovery_method === "mdns" ? "mDNS" : "IP Tarama"}`, form };
}

export const canSave = (f: PrinterForm): boolean => f.name.trim() !== "" && f.ip.trim() !== "";
export const entryOf = (f: PrinterForm): SavedPrinter => ({ name: f.name.trim(), type: "LAN", note: f.note.trim(), device_port: f.ip.trim(), mission: f.mission });

export function matchesSearch(p: SavedPrinter, search: string): boolean {
  const needle = search.trim().toLocaleLowerCase("tr");
  if (needle === "") return true;
  return [p.name, p.device_port, missionLabel(p.mission)].some((t) => t.toLocaleLowerCase("tr").includes(needle));
}

function asScanned(v: Record<string, unknown>): ScannedPrinter | null {
  if (typeof v.ip !== "string" || v.ip === "") return null;
  const s: ScannedPrinter = { ip: v.ip };
  if (typeof v.id === "string") s.id = v.id;
  if (typeof v.name === "string") s.name = v.name;
  if (typeof v.port === "number") s.port = v.port;
  if (typeof v.protocol === "string") s.protocol = v.protocol;
  if (typeof v.discovery_method === "string") s.discovery_method = v.discovery_method;
  return s;
}

export interface PrinterSettingsDeps {
  admin: {
    discover(timeoutMs?: number): Promise<Record<string, unknown>[]>;
    listSaved(): Promise<SavedPrinter[]>;
    getAutomation(): Promise<{ autoPrintOrders?: boolean; autoPrintPayments?: boolean } | null>;
    setAutomation(values: { autoPrintOrders?: boolean; autoPrintPayments?: boolean }): Promise<unknown>;
    save(entry: SavedPrinter): Promise<void>;
    update(entry: SavedPrinter, oldName: string): Promise<void>;
    remove(name: string): Promise<void>;
  };
  printTest: (entry: SavedPrinter) => Promise<void>;
  notify: (text: string) => void;
  describe: (e: unknown) => string;
}

/** The printers page's controller, `printersUi`. */
export class PrintersUi {
  readonly printers = new Observable<readonly SavedPrinter[]>([]);
  readonly automation = new Observable({ autoPrintOrders: false, autoPrintPayments: false });
  readonly scannedPrinters = new Observable<readonly ScannedPrinter[]>([]);
  readonly isDiscovering = new Observable(false);

  /** Keeps only the newest refresh's answer: an older one arriving late would show a list already replaced. */
  private loads = 0;

  constructor(private readonly d: PrinterSettingsDeps) {}

  private async run(what: string, job: () => Promise<unknown>, done: string): Promise<boolean> {
    try {
      await job();
      this.d.notify(done);
      return true;
    } catch (e) {
      this.d.notify(PRINTER_TEXTS.failed(what, this.d.describe(e)));
      return false;
    }
  }

  async refresh(): Promise<void> {
    const load = ++this.loads;
    try {
      const [list, auto] = await Promise.all([this.d.admin.listSaved(), this.d.admin.getAutomation()]);
      if (load !== this.loads) return;
      this.printers.set(list);
      this.automation.set({ autoPrintOrders: auto?.autoPrintOrders === true, autoPrintPayments: auto?.autoPrintPayments === true });
    } catch (e) {
      if (load === this.loads) this.d.notify(PRINTER_TEXTS.failed("Yazıcı bilgisi yenilenemedi", this.d.describe(e)));
    }
  }

  async discover(): Promise<void> {
    if (this.isDiscovering.get()) return;
    this.isDiscovering.set(true);
    try {
      const found = await this.d.admin.discover();
      this.scannedPrinters.set(found.map(asScanned).filter((s): s is ScannedPrinter => s !== null));
    } catch (e) {
      this.d.notify(PRINTER_TEXTS.failed("Yazıcı taraması başarısız", this.d.describe(e)));
    } finally {
      this.isDiscovering.set(false);
    }
  }

  async save(entry: SavedPrinter): Promise<boolean> {
    const ok = await this.run("Yazıcı eklenemedi", () => this.d.admin.save(entry), PRINTER_TEXTS.saved(entry.name));
    if (ok) await this.refresh();
    return ok;
  }

  async update(entry: SavedPrinter, oldName: string): Promise<boolean> {
    const ok = await this.run("Yazıcı güncellenemedi", () => this.d.admin.update(entry, oldName), PRINTER_TEXTS.updated(entry.name));
    if (ok) await this.refresh();
    return ok;
  }

  async remove(entry: SavedPrinter): Promise<boolean> {
    const ok = await this.run("Yazıcı silinemedi", () => this.d.admin.remove(entry.name), PRINTER_TEXTS.removed(entry.name));
    if (ok) await this.refresh();
    return ok;
  }

  test(entry: SavedPrinter): Promise<boolean> {
    return this.run("Test fişi gönderilemedi", () => this.d.printTest(entry), PRINTER_TEXTS.tested(entry.name));
  }

  /** One switch at a time: only the changed member is written, and merged once the write went through. */
  async toggleAutomation(change: { autoPrintOrders: boolean } | { autoPrintPayments: boolean }): Promise<boolean> {
    const ok = await this.run("Otomasyon ayarı kaydedilemedi", () => this.d.admin.setAutomation(change), PRINTER_TEXTS.automation);
    if (ok) this.automation.set({ ...this.automation.get(), ...change });
    return ok;
  }
}
