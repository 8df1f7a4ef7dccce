// Order slips by hand. With automatic order printing off the kitchen's tickets are stored and shown on kitchen
// displays but never printed, so a send says so, and "Yazdır" prints the check's lines that no slip of this
// register carried yet before it prints the check itself.
import type { CheckProjection } from "../../domain/check/projection-types";

export const KITCHEN_SLIP_TEXTS = {
  toKitchen: " Mutfağa gönderiliyor.",
  notPrinted: ' Mutfağa gönderildi; sipariş fişi yazdırılmadı (otomatik sipariş yazdırma kapalı). Fişi basmak için masayı açıp "Yazdır"a basın.',
  noPrinter: " Mutfağa gönderildi; kayıtlı yazıcı olmadığından sipariş fişi yazdırılmadı.",
} as const;

export interface SlipLine {
  cat_id: string;
  name: string;
  note?: string;
  priceKurus: number;
  extras?: readonly { name: string; priceKurus: number }[];
}

export interface KitchenSlipsDeps {
  autoPrintOrders: () => Promise<boolean>;
  printerCount: () => Promise<number>;
  categoryOf: (productId: string) => string | undefined;
  /** Prints the lines split by their categories' printers; the result text. */
  printOrder: (table: string, lines: readonly SlipLine[], staff: string) => Promise<string>;
}

export class KitchenSlips {
  /** Line ids a slip of this register carried, in this run. */
  private readonly printed = new Set<string>();

  constructor(private readonly d: KitchenSlipsDeps) {}

  /** What a send's note says of the kitchen: the worker prints, or nothing does and how to print. */
  async sendNote(): Promise<string> {
    if (await this.d.autoPrintOrders()) return KITCHEN_SLIP_TEXTS.toKitchen;
    return (await this.d.printerCount()) > 0 ? KITCHEN_SLIP_TEXTS.notPrinted : KITCHEN_SLIP_TEXTS.noPrinter;
  }

  /**
   * Prints the active lines of the check no slip carried, when order slips are not printed automatically; null
   * when there are none (the check itself is printed then).
   */
  async printUnprinted(table: string, check: CheckProjection, staff: string): Promise<string | null> {
    if ((await this.d.autoPrintOrders()) || (await this.d.printerCount()) === 0) return null;
    const due = check.lines.filter((l) => l.activeQuantity > 0 && !this.printed.has(l.lineId));
    if (due.length === 0) return null;
    const lines = due.flatMap((l) => {
      const one: SlipLine = {
        cat_id: this.d.categoryOf(l.productId) ?? "",
        name: l.productNameSnapshot,
        priceKurus: l.unitPriceKurus,
        ...(l.note ? { note: l.note } : {}),
        ...(l.extras.length > 0 ? { extras: l.extras.map((x) => ({ name: x.name, priceKurus: x.priceKurus })) } : {}),
      };
      return Array.from({ length: Math.max(1, Math.round(l.activeQuantity)) }, () => one);
    });
    // Taken before the print: a second press while it runs must not print the same lines again.
    for (const l of due) this.printed.add(l.lineId);
    const free = () => due.forEach((l) => this.printed.delete(l.lineId));
    let text: string;
    try {
      text = await this.d.printOrder(table, lines, staff);
    } catch (e) {
      free();
      throw e;
    }
    // A slip that reached no printer carried nothing: a later press tries the same lines again.
    if (text.startsWith("Sipariş fişi: 0/")) free();
    return text;
  }
}
