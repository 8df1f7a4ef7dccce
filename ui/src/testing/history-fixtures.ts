// A restaurant's history as the read model meets it on the primary: business days opened and closed, each day's
// checks with ten events (opened, eight lines, closed), a kitchen ticket and its event per check, and QR orders
// with their payment intents; plus tables and products. Every document validates as the master stores it.
import { COLLECTION_FIXTURES } from "./collection-fixtures";
import { checkEvent, dayEvent, opened, table } from "./read-model-fixtures";

export interface HistoryShape {
  days: number;
  checksPerDay: number;
  qrOrdersPerDay: number;
}

const dayIso = (day: number, hh: string) => new Date(Date.UTC(2025, 0, 1 + day, Number(hh))).toISOString();
const dayIdOf = (day: number) => `business-day-event:open-${String(day).padStart(4, "0")}`;

function fixture(collection: string, id: string, extra: Record<string, unknown>) {
  const { _rev: _r, ...doc } = COLLECTION_FIXTURES[collection]!.doc;
  return { ...doc, _id: id, ...extra };
}

export function historyDocuments(shape: HistoryShape): Record<string, unknown>[] {
  const docs: Record<string, unknown>[] = [table("t1", "Masa 1"), fixture("products", "p-1", {})];
  for (let day = 0; day < shape.days; day++) {
    const dayId = dayIdOf(day);
    const d = String(day).padStart(4, "0");
    docs.push(dayEvent(`open-${d}`, "business_day_opened", dayIso(day, "08")));
    for (let c = 0; c < shape.checksPerDay; c++) {
      const check = `check-d${d}-c${String(c).padStart(3, "0")}`;
      const at = dayIso(day, "12");
      docs.push(opened(`${check}-open`, check, "t1", at, dayId));
      let total = 0;
      for (let l = 0; l < 8; l++) {
        total += 2500;
        docs.push(checkEvent(`${check}-line-${l}`, check, "ticket_line_added",
          { lineId: `l${l}`, productId: "p-1", productNameSnapshot: "Çay", unitPrice: 2500, quantity: 1, taxRate: 10 }, at, dayId));
      }
      docs.push(checkEvent(`${check}-close`, check, "ticket_closed", { expectedTotal: total, recordedPaymentTotal: total }, at, dayId));
      docs.push(fixture("kitchen_tickets", `kitchen-ticket:${check}`, { checkId: check, placedAt: at }));
      docs.push(fixture("kitchen_events", `kitchen-event:${check}:READY`, { ticketId: `kitchen-ticket:${check}`, checkId: check, occurredAt: at }));
    }
    for (let q = 0; q < shape.qrOrdersPerDay; q++) {
      docs.push(fixture("orders", `order-d${d}-q${q}`, { checkId: `check-d${d}-c000` }));
      docs.push(fixture("menu_payment_intents", `intent-d${d}-q${q}`, { checkId: `check-d${d}-c000`, status: "APPROVED" }));
    }
    if (day < shape.days - 1) docs.push(dayEvent(`close-${d}`, "business_day_closed", dayIso(day, "23"), dayId));
  }
  return docs;
}
