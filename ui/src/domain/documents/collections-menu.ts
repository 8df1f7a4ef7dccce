import { z } from "zod";
import { integer, num, posInt, text, text1, timestamp } from "./primitives";
import { intentStatus, kitchenStatus, orderStatus } from "./enums";
import { orderItem, receiptLine } from "./nested";
import type { CollectionFields } from "./collection-shape";

const nonce = z.string().min(16);

export const MENU_COLLECTIONS = {
  orders: {
    type: "order",
    fields: {
      db_name: z.literal("orders"),
      idempotencyKey: text,
      requestHash: text,
      checkId: text,
      participantId: text,
      user: z.strictObject({ id: text, name: text }),
      items: z.array(orderItem),
      status: orderStatus,
      orderType: text,
      timestamp: num,
      cancelCommandId: text.optional(),
    },
  },
  menu_payment_intents: {
    type: "menu_payment_intent",
    fields: {
      db_name: z.literal("menu_payment_intents"),
      checkId: text,
      participantId: text,
      commandId: text,
      requestHash: text,
      scope: z.strictObject({ type: z.enum(["ALL", "PARTICIPANT", "LINES"]) }),
      orderIds: z.array(text),
      lineIds: z.array(text),
      lines: z.array(z.strictObject({ lineId: text, quantity: posInt })).optional(),
      amountKurus: integer,
      discountKurus: integer,
      tipKurus: integer.optional(),
      status: intentStatus,
      confirmationId: text.optional(),
      receiptId: text.optional(),
      providerReference: text.optional(),
      paytrMerchantOid: text.optional(),
      failureCode: text.optional(),
      resolution: z.enum(["processed", "refunded"]).optional(),
    },
  },
  menu_staff_notifications: {
    type: "menu_staff_notification",
    fields: {
      db_name: z.literal("menu_staff_notifications"),
      kind: z.enum(["WAITER_CALL", "CANCELLATION_REQUEST", "PAYMENT_REVERSED"]),
      checkId: text,
      participantId: text,
      note: text.optional(),
      orderId: text.optional(),
      status: z.enum(["OPEN", "RESOLVED", "DISMISSED"]),
      resolvedAt: text.optional(),
      acknowledgedAt: text.optional(),
    },
  },
  kitchen_tickets: {
    type: "kitchen_ticket",
    fields: {
      db_name: z.literal("kitchen_tickets"),
      checkId: text,
      tableName: text,
      source: z.enum(["POS", "QR"]),
      owner: text,
      orderId: text.optional(),
      participantId: text.optional(),
      note: text.optional(),
      items: z
        .array(
          z.strictObject({
            lineId: text,
            lineIds: z.array(text).min(1).optional(),
            name: text,
            quantity: num.gt(0),
            extras: z.array(text).optional(),
            note: text.optional(),
          }),
        )
        .min(1),
      printer: text1.optional(),
      placedAt: timestamp,
      terminalId: text1.optional(),
    },
  },
  kitchen_events: {
    type: "kitchen_event",
    fields: {
      db_name: z.literal("kitchen_events"),
      ticketId: text,
      checkId: text,
      status: kitchenStatus,
      kitchenDeviceId: text,
      occurredAt: timestamp,
      attempt: posInt.optional(),
      detail: z.string().max(200).optional(),
    },
  },
  menu_participants: {
    type: "menu_participant",
    fields: {
      db_name: z.literal("menu_participants"),
      checkId: text,
      displayName: text,
      commandId: text,
      sessionId: text.optional(),
    },
  },
  menu_receipts: {
    type: "menu_receipt",
    fields: {
      db_name: z.literal("menu_receipts"),
      receiptHash: text,
      checkId: text,
      paymentIntentId: text,
      participantId: text,
      orderIds: z.array(text),
      lineIds: z.array(text),
      lines: z.array(receiptLine),
      amountKurus: integer,
      discountKurus: integer,
      tipKurus: integer.optional(),
      method: z.literal("card"),
      providerReference: text,
    },
  },
  marketplace_presence: {
    type: "marketplace_presence",
    fields: {
      db_name: z.literal("marketplace_presence"),
      connectionId: text1,
      platform: text1,
      kind: z.enum(["probe", "ack"]),
      nonce,
      issuedAt: timestamp,
      firstIssuedAt: timestamp.optional(),
      recoveryStartedAt: timestamp.optional(),
      previousNonce: nonce.optional(),
      previousIssuedAt: timestamp.optional(),
      lastAckAt: timestamp.optional(),
      lastAckNonce: nonce.optional(),
    },
  },
} as const satisfies Record<string, CollectionFields>;

