export type CheckStatus = "unknown" | "open" | "closed";

export interface ProjectedExtra {
  id?: string;
  name: string;
  priceKurus: number;
}

export interface ProjectedLine {
  lineId: string;
  productId: string;
  productNameSnapshot: string;
  unitPriceKurus: number;
  quantity: number;
  taxRate: number;
  voidedQuantity: number;
  giftedQuantity: number;
  activeQuantity: number;
  extras: ProjectedExtra[];
  note?: string;
  sourceEventId: string;
}

export interface ProjectedPayment {
  paymentId: string;
  method: string;
  amountKurus: number;
  discountKurus: number;
  reversed: boolean;
  sourceEventId: string;
  tip?: { amountKurus: number; at: string };
}

export interface CheckProjection {
  checkId: string;
  tableId: string | null;
  checkNo: string | null;
  ownerId: string | null;
  customerName: string | null;
  customerId: string | null;
  channel: string | null;
  marketplaceOrderId: string | null;
  businessDayId: string | null;
  status: CheckStatus;
  lines: ProjectedLine[];
  payments: ProjectedPayment[];
  subtotalKurus: number;
  paymentTotalKurus: number;
  remainingKurus: number;
  giftTotalKurus: number;
  discountTotalKurus: number;
  lastEventAt: string | null;
  appliedEventIds: string[];
  anomalyCodes: string[];
}

/** One table of the fold's anomaly codes, read by the fold and by screens that explain them. */
export const CHECK_ANOMALIES = {
  foreignAggregate: "FOREIGN_AGGREGATE_EVENT",
  voidTargetNotFound: "VOID_TARGET_NOT_FOUND",
  giftTargetNotFound: "GIFT_TARGET_NOT_FOUND",
  reversalTargetNotFound: "REVERSAL_TARGET_NOT_FOUND",
  unknownSchemaVersion: "UNKNOWN_SCHEMA_VERSION",
  invalidLinePayload: "INVALID_LINE_PAYLOAD",
  invalidVoidPayload: "INVALID_VOID_PAYLOAD",
  voidExceedsAvailable: "VOID_EXCEEDS_AVAILABLE",
  invalidGiftPayload: "INVALID_GIFT_PAYLOAD",
  giftExceedsAvailable: "GIFT_EXCEEDS_AVAILABLE",
  invalidPaymentPayload: "INVALID_PAYMENT_PAYLOAD",
  reversalAlreadyApplied: "REVERSAL_ALREADY_APPLIED",
  unknownEventType: "UNKNOWN_EVENT_TYPE",
  closeTotalMismatch: "CLOSE_TOTAL_MISMATCH",
} as const;
