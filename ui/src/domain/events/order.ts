/** The members every fold orders by; events are otherwise loosely typed here as folds never throw on data. */
export interface OrderedEvent {
  _id: string;
  occurredAt: string;
  terminalId: string;
}

// Code-unit comparison, identical on every engine and on the native side (never localeCompare).
function compareText(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

export function compareEvents(a: OrderedEvent, b: OrderedEvent): number {
  // Folds sort every check's events, and distinct times decide nearly every comparison: settle those at once.
  const x = a.occurredAt;
  const y = b.occurredAt;
  if (typeof x === "string" && typeof y === "string" && x !== y) return x < y ? -1 : 1;
  return (
    compareText(String(a.occurredAt), String(b.occurredAt)) ||
    compareText(String(a.terminalId), String(b.terminalId)) ||
    compareText(String(a._id), String(b._id))
  );
}

/** One event per `_id` (the last read wins), then event order. */
export function orderEvents<E extends OrderedEvent>(events: readonly E[]): E[] {
  const byId = new Map<string, E>();
  for (const e of events) byId.set(e._id, e);
  return [...byId.values()].sort(compareEvents);
}

/** Groups events by `aggregateId`, the groups in the order each aggregate first appears. */
export function groupByAggregate<E extends { aggregateId?: unknown }>(events: readonly E[]): Map<string, E[]> {
  const groups = new Map<string, E[]>();
  for (const e of events) {
    const key = String(e.aggregateId);
    const g = groups.get(key);
    if (g) g.push(e);
    else groups.set(key, [e]);
  }
  return groups;
}
