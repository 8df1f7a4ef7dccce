export const OPERATION_ID_PATTERN = /^[A-Za-z0-9_-]{8,64}$/;

export const STREAMS = {
  check_events: { type: "check_event", prefix: "check-event:" },
  business_day_events: { type: "business_day_event", prefix: "business-day-event:" },
  stock_events: { type: "stock_event", prefix: "stock-event:" },
  marketplace_events: { type: "marketplace_event", prefix: "marketplace-event:" },
  retail_stock_events: { type: "retail_stock_event", prefix: "retail-stock-event:" },
} as const;

export type StreamName = keyof typeof STREAMS;

export function isOperationId(id: unknown): id is string {
  return typeof id === "string" && OPERATION_ID_PATTERN.test(id);
}

export function assertOperationId(id: unknown): asserts id is string {
  if (!isOperationId(id)) {
    throw new Error(`Geçersiz operationId: "${String(id)}". Beklenen desen: ${String(OPERATION_ID_PATTERN)}`);
  }
}

export function eventId(stream: StreamName, operationId: string): string {
  assertOperationId(operationId);
  return STREAMS[stream].prefix + operationId;
}
