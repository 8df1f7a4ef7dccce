// The printer and reservation screens' controllers: only the newest load counts, and every change notes its
// outcome and loads again.
import { Observable } from "../../shared/observable";

export interface SavedPrinterLike {
  name: string;
  device_port: string;
  [key: string]: unknown;
}
export interface Automation {
  autoPrintOrders: boolean;
  autoPrintPayments: boolean;
}

export const DEVICE_TEXTS = {
  refreshFailed: (t: string) => `Yazıcı bilgisi yenilenemedi: ${t}`,
  scanFailed: (t: string) => `Yazıcı taraması başarısız: ${t}`,
  added: (n: string) => `Yazıcı eklendi: ${n}.`,
  updated: (n: string) => `Yazıcı güncellendi: ${n}.`,
  removed: (n: string) => `Yazıcı silindi: ${n}.`,
  addFailed: "Yazıcı eklenemedi",
  updateFailed: "Yazıcı güncellenemedi",
  removeFailed: "Yazıcı silinemedi",
  testSent: (n: string) => `Test fişi gönderildi: ${n}.`,
  testFailed: (t: string) => `Test fişi gönderilemedi: ${t}`,
  automationFailed: (t: string) => `Otomasyon ayarı kaydedilemedi: ${t}`,
  reservationsFailed: (t: string) => `Rezervasyonlar alınamadı: ${t}`,
} as const;

export interface PrintersUiDeps {
  admin: {
    listSaved(): Promise<SavedPrinterLike[]>;
    getAutomation(): Promise<Automation>;
    setAutomation(values: Partial<Automation>): Promise<void>;
    discover(): Promise<unknown[]>;
    save(p: SavedPrinterLike): Promise<void>;
    update(p: SavedPrinterLike, oldName: string): Promise<void>;
    remove(name: string): Promise<void>;
  };
  printTest: (p: SavedPrinterLike) => Promise<void>;
  describe: (e: unknown) => string;
  notify: (text: string) => void;
}

export class PrintersUi {
  readonly printers = new Observable<readonly SavedPrinterLike[]>([]);
  readonly automation = new Observable<Automation>({ autoPrintOrders: false, autoPrintPayments: false });
  readonly scannedPrinters = new Observable<readonly unknown[]>([]);
  readonly isDiscovering = new Observable(false);
  private load = 0;

  constructor(private readonly d: PrintersUiDeps) {}

  async refresh(): Promise<void> {
    const mine = ++this.load;
    try {
      const [printers, automation] = await Promise.all([this.d.admin.listSaved(), this.d.admin.getAutomation()]);
      if (mine !== this.load) return;
      this.printers.set(printers);
      this.automation.set(automation);
    } catch (e) {
      if (mine === this.load) this.d.notify(DEVICE_TEXTS.refreshFailed(this.d.describe(e)));
    }
  }

  async discover(): Promise<void> {
    this.isDiscovering.set(true);
    try {
      this.scannedPrinters.set(await this.d.admin.discover());
    } catch (e) {
      this.d.notify(DEVICE_TEXTS.scanFailed(this.d.describe(e)));
    } finally {
      this.isDiscovering.set(false);
    }
  }

  private async change(run: () => Promise<void>, done: string, failed: string): Promise<boolean> {
    try {
      await run();
      this.d.notify(done);
      await this.refresh();
      return true;
    } catch (e) {
      this.d.notify(`${failed}: ${this.d.describe(e)}`);
      return false;
    }
  }

  save = (p: SavedPrinterLike) => this.change(() => this.d.admin.save(p), DEVICE_TEXTS.added(p.name), DEVICE_TEXTS.addFailed);
  update = (p: SavedPrinterLike, changes: Partial<SavedPrinterLike>) =>
    this.change(() => this.d.admin.update({ ...p, ...changes }, p.name), DEVICE_TEXTS.updated(changes.name ?? p.name), DEVICE_TEXTS.updateFailed);
  remove = (p: SavedPrinterLike) => this.change(() => this.d.admin.remove(p.name), DEVICE_TEXTS.removed(p.name), DEVICE_TEXTS.removeFailed);

  async test(p: SavedPrinterLike): Promise<void> {
    try {
      await this.d.printTest(p);
      this.d.notify(DEVICE_TEXTS.testSent(p.name));
    } catch (e) {
      this.d.notify(DEVICE_TEXTS.testFailed(this.d.describe(e)));
    }
  }

  async toggleAutomation(changes: Partial<Automation>): Promise<void> {
    try {
      await this.d.admin.setAutomation(changes);
      this.automation.update((a) => ({ ...a, ...changes }));
    } catch (e) {
      this.d.notify(DEVICE_TEXTS.automationFailed(this.d.describe(e)));
    }
  }
}

export class ReservationsUi {
  readonly reservations = new Observable<readonly unknown[]>([]);
  readonly isLoading = new Observable(false);
  readonly error = new Observable<string | null>(null);
  private load = 0;

  constructor(private readonly d: { list: () => Promise<unknown[]>; describe: (e: unknown) => string }) {}

  async refresh(): Promise<void> {
    const mine = ++this.load;
    this.isLoading.set(true);
    try {
      const list = await this.d.list();
      if (mine !== this.load) return;
      this.reservations.set(list);
      this.error.set(null);
    } catch (e) {
      if (mine === this.load) this.error.set(DEVICE_TEXTS.reservationsFailed(this.d.describe(e)));
    } finally {
      if (mine === this.load) this.isLoading.set(false);
    }
  }
}
