export type RetentionScope = "persistent" | "dailyLog" | "checkId" | "businessDayId" | "businessDayEvent";

const SCOPES: Record<Exclude<RetentionScope, "persistent">, readonly string[]> = {
  dailyLog: ["checks", "closed_checks", "cashbox", "logs", "prints", "receipts", "marketplace_events"],
  checkId: [
    "orders",
    "menu_payment_intents",
    "menu_staff_notifications",
    "menu_receipts",
    "kitchen_tickets",
    "kitchen_events",
    "menu_participants",
  ],
  businessDayId: ["check_events"],
  businessDayEvent: ["business_day_events"],
};

/** Collections not named by a day scope are kept across days. */
export function retentionScope(collection: string): RetentionScope {
  for (const [scope, names] of Object.entries(SCOPES)) {
    if (names.includes(collection)) return scope as RetentionScope;
  }
  return "persistent";
}

export interface BusinessDayContext {
  businessDayId: string;
  openedAtMs?: number;
  closedAtMs?: number;
  checkIds: ReadonlySet<string>;
}

type Doc = Record<string, unknown>;

function belongsAsDayEvent(doc: Doc, day: BusinessDayContext): boolean {
  const payload = (doc.payload ?? {}) as Doc;
  if (doc._id === day.businessDayId || payload.targetOpenEventId === day.businessDayId) return true;
  if (doc.eventType !== "business_day_opened" || day.openedAtMs === undefined || day.closedAtMs === undefined) {
    return false;
  }
  const at = typeof doc.occurredAt === "string" ? Date.parse(doc.occurredAt) : Number.NaN;
  return Number.isFinite(at) && at >= day.openedAtMs && at < day.closedAtMs;
}

export function belongsToBusinessDay(collection: string, doc: Doc, day: BusinessDayContext): boolean {
  switch (retentionScope(collection)) {
    case "persistent":
      return false;
    case "businessDayId":
      return doc.businessDayId === day.businessDayId;
    case "businessDayEvent":
      return belongsAsDayEvent(doc, day);
    case "checkId":
      return typeof doc.checkId === "string" && day.checkIds.has(doc.checkId);
    case "dailyLog": {
      const id = doc.businessDayId;
      // A document without a day id is part of the daily log being cut.
      return typeof id === "string" && id !== "" ? id === day.businessDayId : true;
    }
  }
}
