// Valid stored events for read-model and day-plan tests: check events of any check and business-day events, as
// the master holds them.
const base = (db_name: string, type: string, prefix: string, op: string, occurredAt: string) => ({
  _id: `${prefix}${op}`,
  type,
  db_name,
  schemaVersion: 2,
  operationId: op,
  terminalId: "T1",
  actorId: "ali",
  occurredAt,
  tenantId: "org-1",
  locationId: "store-1",
});

export function checkEvent(op: string, checkId: string, eventType: string, payload: Record<string, unknown>, occurredAt: string, businessDayId = "business-day-event:day-0001") {
  return {
    ...base("check_events", "check_event", "check-event:", op, occurredAt),
    aggregateId: checkId,
    businessDayId,
    currency: "TRY",
    channel: "table",
    eventType,
    payload,
  };
}

export const opened = (op: string, checkId: string, tableId: string, at: string, day?: string) =>
  checkEvent(op, checkId, "ticket_opened", { tableId, ownerId: "ali", checkNo: `T-${op.slice(-4)}` }, at, day);
export const transferred = (op: string, checkId: string, from: string, to: string, at: string) =>
  checkEvent(op, checkId, "ticket_transferred", { fromTableId: from, toTableId: to }, at);

export function dayEvent(op: string, eventType: "business_day_opened" | "business_day_closed", occurredAt: string, target?: string) {
  return {
    ...base("business_day_events", "business_day_event", "business-day-event:", op, occurredAt),
    eventType,
    payload: eventType === "business_day_opened" ? { label: "gün" } : { targetOpenEventId: target ?? "", openCheckCount: 0 },
  };
}

export const table = (id: string, name: string) => ({
  _id: id, db_name: "tables", type: "table", name, floor_id: "f1", capacity: 4, description: "", status: 1, timestamp: 1,
  customers: [], position: { width: 1, height: 1, x: 0, y: 0 }, schemaVersion: 1, createdAt: "2026-03-31T08:00:00.000Z",
  updatedAt: "2026-03-31T08:00:00.000Z", deviceId: "device-1", tenantId: "store-1",
});
