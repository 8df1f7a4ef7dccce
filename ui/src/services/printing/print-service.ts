// One print service for every screen: picks the printer, keeps to the allow-list, composes the bytes, records the
// send as a pending operation (a crash mid-print is known afterwards), and keeps the last print's health.
import type { PrinterClient } from "../../infrastructure/devices";
import type { PendingOperationStore } from "../../data/outbox";
import type { CheckProjection } from "../../domain/check/projection-types";
import type { DocumentOf } from "../../domain/documents/registry";
import { UserFacingError } from "../../shared/error-kinds";
import { Observable, type Unsubscribe } from "../../shared/observable";
import { allowedPrintHosts, hostAllowed, printerTarget, canonicalHost, type SavedPrinter } from "./addresses";
import { DOCUMENT_LAYOUTS, qrHeading, qrRest, type PaymentMethod, type PrintableCheck, type PrintLine } from "./documents";
import { printableCheck } from "./printable-check";
import { rasterImage, type Rasterizer } from "./raster";
import { bytesOf, DRAWER_KICK, END } from "./text";
import type { PrinterSettings } from "./printer-settings";
import { billPrinter, orderPrinter } from "../../domain/orders/printer-choice";

export const PRINT_TEXTS = {
  drawerSent: "Kasa çekmecesi açma komutu gönderildi.",
  drawerSkipped: "Kayıtlı yazıcı yok — çekmece komutu atlandı.",
  zSent: "Z-Raporu yazıcıya gönderildi.",
  zSkipped: "Kayıtlı yazıcı yok — Z-Raporu atlandı.",
  reportSent: "Döküm yazıcıya gönderildi.",
  reportSkipped: "Kayıtlı yazıcı yok — döküm basılamadı.",
  qrSent: "QR kod yazıcıya gönderildi.",
  qrTextOnly: "QR kod (yalnız metin) yazıcıya gönderildi.",
  paymentPrinted: " Ödeme fişi yazdırıldı.",
  partialPrinted: " Kısmi ödeme fişi yazdırıldı.",
  paymentFailed: "Ödeme fişi yazdırılamadı",
  partialFailed: "Kısmi ödeme fişi yazdırılamadı",
  noLines: "Yazdırılacak ürün yok.",
  orderSkipped: "Kayıtlı yazıcı yok — sipariş fişi atlandı.",
  orderFailedLog: "Sipariş fişi yazıcıya gönderilemedi",
  unreachable: "yazıcıya ulaşılamadı",
  interrupted: "process_interrupted_unknown_outcome",
} as const;
export const notAllowedText = (host: string) => `Yazıcı ${host} allow-list dışında — önce Yazıcılar sekmesinden kaydedin.`;
export const orderPartialText = (ok: number, total: number) => `Sipariş fişi: ${ok}/${total} yazıcıya gönderildi.`;
export const orderSentText = (total: number) => `Sipariş fişi ${total} yazıcıya gönderildi.`;

export const DRAWER_REPEAT_MS = 300;

export type PrinterHealth = { state: "unknown" } | { state: "ok"; at: string } | { state: "error"; at: string; message: string };

export interface PrintServiceDeps {
  printers: Pick<PrinterClient, "send">;
  settings: Pick<PrinterSettings, "listSaved" | "getAutomation">;
  pending: Pick<PendingOperationStore, "record" | "resolve" | "fail" | "listPending"> | null;
  uuid: () => string;
  clock: { nowMs(): number; nowIso(): string };
  sleep: (ms: number) => Promise<void>;
  rasterize: Rasterizer | null;
  /** A PNG data address of the QR code of a text, or null. */
  qrImage: (text: string, width: number) => Promise<string | null>;
  /** The user-facing text of a failure, with a context. */
  describe: (failure: unknown, context?: string) => string;
  warn: (text: string, failure?: unknown) => void;
}

export interface OrderLine extends PrintLine {
  cat_id: string;
}

export class PrintService {
  readonly health = new Observable<PrinterHealth>({ state: "unknown" });

  constructor(private readonly d: PrintServiceDeps) {}

  subscribeHealth(run: (h: PrinterHealth) => void): Unsubscribe {
    return this.health.subscribe(run);
  }

  async printerNames(): Promise<string[]> {
    return (await this.d.settings.listSaved()).map((p) => p.name);
  }

  /** Sends bytes to one printer, within the allow-list, recorded while it runs. */
  async send(printer: SavedPrinter, bytes: Uint8Array, saved?: readonly SavedPrinter[]): Promise<void> {
    const { host, port } = printerTarget(printer);
    const allowed = allowedPrintHosts(saved ?? (await this.d.settings.listSaved()));
    if (!hostAllowed(host, allowed)) throw new UserFacingError(notAllowedText(host));
    const ip = canonicalHost(host);
    const key = this.d.uuid();
    await this.d.pending?.record("print", key, { ip, port, byteLength: bytes.length }, this.d.clock.nowIso());
    try {
      await this.d.printers.send(ip, port, bytes);
    } catch (e) {
      const message = this.d.describe(e);
      await this.d.pending?.fail("print", key, message);
      this.health.set({ state: "error", at: this.d.clock.nowIso(), message: message || PRINT_TEXTS.unreachable });
      throw e;
    }
    await this.d.pending?.resolve("print", key, this.d.clock.nowIso());
    this.health.set({ state: "ok", at: this.d.clock.nowIso() });
  }

  private now = () => new Date(this.d.clock.nowMs());

  /** Where receipts, payment slips, reports and the drawer go: the first bill printer, else the first saved. */
  async billPrinter(): Promise<SavedPrinter | null> {
    return billPrinter(await this.d.settings.listSaved());
  }

  private async onFirst(skipped: string, sent: string, bytes: () => Uint8Array | Promise<Uint8Array>): Promise<string> {
    const p = await this.billPrinter();
    if (p === null) return skipped;
    await this.send(p, await bytes());
    return sent;
  }

  async kickCashDrawer(): Promise<string> {
    const p = await this.billPrinter();
    if (p === null) return PRINT_TEXTS.drawerSkipped;
    const kick = Uint8Array.from(DRAWER_KICK);
    await this.send(p, kick);
    await this.d.sleep(DRAWER_REPEAT_MS);
    await this.send(p, kick);
    return PRINT_TEXTS.drawerSent;
  }

  printEndDay(doc: DocumentOf<"endday">): Promise<string> {
    return this.onFirst(PRINT_TEXTS.zSkipped, PRINT_TEXTS.zSent, () => bytesOf(DOCUMENT_LAYOUTS.zReport({ doc, at: this.now() })));
  }

  printPlainReport(title: string, rows: readonly { label: string; value: string }[]): Promise<string> {
    return this.onFirst(PRINT_TEXTS.reportSkipped, PRINT_TEXTS.reportSent, () =>
      bytesOf(DOCUMENT_LAYOUTS.plainReport({ title, rows, at: this.now() })),
    );
  }

  printTest(printer: SavedPrinter): Promise<void> {
    return this.send(printer, bytesOf(DOCUMENT_LAYOUTS.testPage({ printer: printer.name, at: this.now() })));
  }

  printCheck(printer: SavedPrinter, table: string, check: PrintableCheck): Promise<void> {
    return this.send(printer, bytesOf(DOCUMENT_LAYOUTS.receipt({ table, check, at: this.now() })));
  }

  printPartialPayment(
    printer: SavedPrinter,
    table: string,
    check: PrintableCheck,
    payment: { method: PaymentMethod; amountKurus: number },
    remainingKurus: number,
  ): Promise<void> {
    const text = DOCUMENT_LAYOUTS.partialPaymentSlip({ table, check, payment, remainingKurus, at: this.now() });
    return this.send(printer, bytesOf(text));
  }

  printCancel(printer: SavedPrinter, table: string, product: string, reason: string, staff: string): Promise<void> {
    return this.send(printer, bytesOf(DOCUMENT_LAYOUTS.cancellationSlip({ table, product, reason, staff, at: this.now() })));
  }

  async printQRCode(printer: SavedPrinter, heading: string, address: string, staff: string, width = 256): Promise<string> {
    const at = this.now();
    let image: Uint8Array | null = null;
    try {
      image = await rasterImage(await this.d.qrImage(address, width), this.d.rasterize, width);
    } catch {
      image = null;
    }
    if (image === null) {
      await this.send(printer, bytesOf(DOCUMENT_LAYOUTS.qrCardText({ heading, address, staff, at })));
      return PRINT_TEXTS.qrTextOnly;
    }
    const head = bytesOf(qrHeading(heading));
    const rest = bytesOf(qrRest({ address, staff, at }) + END);
    const bytes = new Uint8Array(head.length + image.length + rest.length);
    bytes.set(head);
    bytes.set(image, head.length);
    bytes.set(rest, head.length + image.length);
    await this.send(printer, bytes);
    return PRINT_TEXTS.qrSent;
  }

  /** Automatic payment printing: empty when off or no printer is saved; a failure becomes the returned text. */
  private async auto(context: string, done: string, print: (p: SavedPrinter) => Promise<void>): Promise<string> {
    if (!(await this.d.settings.getAutomation()).autoPrintPayments) return "";
    const p = await this.billPrinter();
    if (p === null) return "";
    try {
      await print(p);
      return done;
    } catch (e) {
      return ` ${this.d.describe(e, context)}`;
    }
  }

  autoPrintPayment(table: string, projection: CheckProjection): Promise<string> {
    return this.auto(PRINT_TEXTS.paymentFailed, PRINT_TEXTS.paymentPrinted, (p) =>
      this.printCheck(p, table, printableCheck(projection, this.d.clock.nowMs())),
    );
  }

  autoPrintPartialPayment(
    table: string,
    projection: CheckProjection,
    payment: { method: PaymentMethod; amountKurus: number },
    remainingKurus: number,
  ): Promise<string> {
    return this.auto(PRINT_TEXTS.partialFailed, PRINT_TEXTS.partialPrinted, (p) =>
      this.printPartialPayment(p, table, printableCheck(projection, this.d.clock.nowMs()), payment, remainingKurus),
    );
  }

  async printKitchenTicket(ticket: DocumentOf<"kitchen_tickets">): Promise<"printed" | "skipped"> {
    const saved = await this.d.settings.listSaved();
    const p = saved.find((s) => s.name === ticket.printer) ?? orderPrinter(saved);
    if (p === null) return "skipped";
    await this.send(p, bytesOf(DOCUMENT_LAYOUTS.kitchenTicket({ ticket, at: this.now() })), saved);
    return "printed";
  }

  /** An order split by the printers of its lines' categories, printed on all of them at once. */
  async printOrder(
    table: string,
    lines: readonly OrderLine[],
    staff: string,
    categories: readonly { _id: string; printer: string }[],
    note?: string,
  ): Promise<string> {
    if (lines.length === 0) return PRINT_TEXTS.noLines;
    const saved = await this.d.settings.listSaved();
    if (saved.length === 0) return PRINT_TEXTS.orderSkipped;
    const byName = new Map(saved.map((p) => [p.name, p]));
    const fallback = orderPrinter(saved)!;
    const printerOf = new Map(categories.map((c) => [c._id, c.printer]));
    const perPrinter = new Map<SavedPrinter, OrderLine[]>();
    for (const line of lines) {
      const p = byName.get(printerOf.get(line.cat_id) ?? "") ?? fallback;
      perPrinter.set(p, [...(perPrinter.get(p) ?? []), line]);
    }
    const at = this.now();
    const results = await Promise.allSettled(
      [...perPrinter].map(([p, own]) =>
        this.send(p, bytesOf(DOCUMENT_LAYOUTS.orderTicket({ table, lines: own, staff, ...(note ? { note } : {}), at })), saved).catch((e) => {
          this.d.warn(`${PRINT_TEXTS.orderFailedLog} (${p.name})`, e);
          throw e;
        }),
      ),
    );
    const ok = results.filter((r) => r.status === "fulfilled").length;
    return ok < results.length ? orderPartialText(ok, results.length) : orderSentText(results.length);
  }

  /** At start-up: a print still pending was cut off by the program's end; its outcome cannot be known. */
  async reconcilePendingPrints(): Promise<number> {
    if (this.d.pending === null) return 0;
    const open = await this.d.pending.listPending("print");
    for (const op of open) await this.d.pending.fail("print", op.idempotencyKey, PRINT_TEXTS.interrupted);
    return open.length;
  }
}
