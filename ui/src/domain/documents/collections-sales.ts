import { z } from "zod";
import { bool, integer, num, text, timestamp } from "./primitives";
import { checkKind, checkStatus, logKind, printKind, printStatus, receiptMethod, receiptScope, receiptStatus, reportSubject } from "./enums";
import { checkLine, checkPayment, closureJournal, occupation, printerEntry } from "./nested";
import type { CollectionFields } from "./collection-shape";

const intList = z.array(integer);

const enddayFields = {
  timestamp: num,
  owner: text,
  total_income_kurus: integer,
  cash_total_kurus: integer,
  card_total_kurus: integer,
  coupon_total_kurus: integer,
  free_total_kurus: integer,
  marketplace_total_kurus: integer.optional(),
  canceled_total_kurus: integer,
  discount_total_kurus: integer,
  check_count: integer,
  incomes_kurus: integer,
  outcomes_kurus: integer,
  customers: occupation,
  data_file: text,
  is_synchronized: bool,
  businessDayId: text.optional(),
  cashbox_categories: z
    .array(z.strictObject({ categoryId: text, categoryName: text, incomeKurus: integer, outcomeKurus: integer }))
    .optional(),
  vat_breakdown: z
    .array(z.strictObject({ rate: num, grossKurus: integer, discountKurus: integer, netKurus: integer, vatKurus: integer }))
    .optional(),
  tips: z
    .strictObject({
      cashKurus: integer,
      cardKurus: integer,
      onlineKurus: integer,
      entries: z.array(
        z.strictObject({
          checkNo: text.nullable(),
          paymentId: text,
          method: z.enum(["cash", "card", "online"]),
          amountKurus: integer,
          at: text,
        }),
      ),
    })
    .optional(),
  payment_notices: z
    .array(
      z.strictObject({
        paymentId: text,
        kind: z.enum(["refund", "chargeback"]),
        amountKurus: integer,
        note: text.optional(),
        recordedAt: text,
      }),
    )
    .optional(),
  refund_total_kurus: integer.optional(),
  cash_income_total_kurus: integer.optional(),
  cash_outcome_total_kurus: integer.optional(),
  refund_cash_total_kurus: integer.optional(),
  refund_card_total_kurus: integer.optional(),
};

const counterReport = {
  type: reportSubject,
  connection_id: text,
  count: integer,
  amountKurus: integer,
  profit_kurus: integer,
  weekly_kurus: intList,
  weekly_count: intList,
  monthly_kurus: intList,
  monthly_count: intList,
  month: integer,
  year: integer,
  description: text,
  timestamp: num,
  closure_journal: closureJournal.optional(),
  weekly_reset_at: timestamp.optional(),
  open_day: z
    .strictObject({
      business_day_id: text.min(1),
      count: integer,
      amountKurus: integer,
      weekly_kurus: intList,
      weekly_count: intList,
      monthly_kurus: intList,
      monthly_count: intList,
    })
    .optional(),
};

const activityReport = {
  type: z.literal("Activity"),
  name: text,
  activity: z.array(num),
  activity_time: z.array(text),
  activity_count: z.array(num),
};

export const SALES_COLLECTIONS = {
  checks: {
    type: null,
    fields: {
      type: checkKind,
      table_id: text,
      check_no: text,
      status: checkStatus,
      owner: text,
      note: text,
      timestamp: num,
      total_price_kurus: integer,
      discountKurus: integer,
      discountPercent: num,
      freeAmountKurus: integer,
      occupation,
      products: z.array(checkLine),
      payment_flow: z.array(checkPayment),
      emptyCheckExpiresAt: num,
      paid_total_kurus: integer.optional(),
    },
  },
  closed_checks: {
    type: null,
    fields: {
      table_id: text,
      total_price_kurus: integer,
      discountKurus: integer,
      owner: text,
      note: text,
      status: checkStatus,
      products: z.array(checkLine),
      timestamp: num,
      type: checkKind,
      payment_method: text,
      payment_flow: z.array(checkPayment).optional(),
      description: text.optional(),
      occupation: occupation.optional(),
    },
  },
  cashbox: {
    type: null,
    fields: {
      type: text,
      description: text,
      timestamp: num,
      cashKurus: integer,
      cardKurus: integer,
      couponKurus: integer,
      user: text,
      category: text.optional(),
      check_id: text.optional(),
      receipt_id: text.optional(),
      cashboxHash: text.optional(),
      reversalOf: text.optional(),
      businessDayId: text.optional(),
      refund: z.strictObject({ refundId: text, taxRate: num.min(0) }).optional(),
    },
  },
  endday: { type: "endday", fields: enddayFields },
  reports: { type: null, variants: [counterReport, activityReport] },
  logs: {
    type: null,
    fields: { type: logKind, user: text, connection_id: text, description: text, status: integer, timestamp: num },
  },
  prints: {
    type: null,
    fields: {
      type: printKind,
      status: printStatus,
      connection: text,
      printer: printerEntry,
      cancelObj: z.strictObject({ product: checkLine, table: text, reason: text, owner: text }).optional(),
    },
  },
} as const satisfies Record<string, CollectionFields>;

/** Receipts embed whole order documents, so they are built once the orders schema exists. */
export function receiptsFields<O extends z.ZodType>(storedOrder: O) {
  return {
    type: null,
    fields: {
      db_name: z.literal("receipts"),
      user: z.strictObject({ id: text, name: text, phone: text.optional(), address: text.optional() }),
      check: text,
      orders: z.array(storedOrder),
      totalKurus: integer,
      discountKurus: integer,
      type: receiptScope,
      method: receiptMethod,
      status: receiptStatus,
      timestamp: num,
      note: text.optional(),
    },
  } as const satisfies CollectionFields;
}

