// Which saved printer takes a slip no category names: bills go to the first bill printer, kitchen lines to the
// first order printer, and either to the first saved printer when none has that mission. So the order in which
// printers were added never sends food to the bill printer or bills to the kitchen.

export const PRINTER_MISSIONS = { bill: "Adisyon", order: "Sipariş" } as const;

export interface PrinterWithMission {
  name: string;
  mission?: string;
}

function firstOfMission<T extends PrinterWithMission>(saved: readonly T[], mission: string): T | null {
  return saved.find((p) => p.mission === mission) ?? saved[0] ?? null;
}

/** Receipts, payment slips, the Z report and the cash drawer. */
export const billPrinter = <T extends PrinterWithMission>(saved: readonly T[]): T | null => firstOfMission(saved, PRINTER_MISSIONS.bill);

/** Kitchen lines whose category names no saved printer. */
export const orderPrinter = <T extends PrinterWithMission>(saved: readonly T[]): T | null => firstOfMission(saved, PRINTER_MISSIONS.order);
