import { z } from "zod";
import { numRange } from "./primitives";

// Numeric enumerations store the number; the names are kept here for reading code and screens.
export const TABLE_STATUS = ["PASSIVE", "ACTIVE", "OCCUPIED", "WILL_READY"] as const;
export const TABLE_SHAPE = ["ROUND", "SQUARE", "SQUARE_ROUND"] as const;
export const PRODUCT_KIND = ["PASSIVE", "AUTOMATIC", "MANUEL"] as const;
export const PRODUCT_STATUS = ["PASSIVE", "ACTIVE", "LOCKED", "CANCELED"] as const;
export const CHECK_KIND = ["PASSIVE", "NORMAL", "FAST", "CANCELED", "PROCESSING", "ORDER", "PREORDER", "SELF"] as const;
export const CHECK_STATUS = ["PASSIVE", "READY", "OCCUPIED", "PROCESSING", "PAID"] as const;
export const LINE_STATUS = ["PASSIVE", "READY", "LOCKED", "CANCELED", "ONMARCH"] as const;
export const CASHBOX_KIND = ["PASSIVE", "INCOME", "OUTCOME"] as const;
export const CUSTOMER_KIND = ["NEAR", "FAR"] as const;
export const WAREHOUSE_KIND = ["INSIDE", "OUTSIDE"] as const;
export const PRINT_STATUS = ["WAITING", "PRINTED", "ERROR"] as const;
export const RECEIPT_SCOPE = ["ALL", "USER", "PARTIAL"] as const;
export const RECEIPT_METHOD = ["UNDEFINED", "CASH", "CARD", "COUPON", "MOBILE", "CRYPTO"] as const;
export const RECEIPT_STATUS = ["REQUESTED", "WAITING", "READY", "APPROVED", "CANCELED"] as const;
export const LOG_KIND = [
  "CHECK_CREATED", "CHECK_CLOSED", "CHECK_PAYED", "CHECK_MOVED", "CHECK_CANCELED", "CHECK_UPDATED",
  "ORDER_CREATED", "ORDER_CANCELED", "ORDER_MOVED", "STOCK_CREATED", "STOCK_DELETED", "STOCK_UPDATED",
  "STOCK_CHECKPOINT", "USER_CREATED", "USER_DELETED", "USER_UPDATED", "USER_CHECKPOINT", "PRODUCT_CREATED",
  "PRODUCT_DELETED", "PRODUCT_UPDATED", "PRODUCT_CHECKPOINT", "TABLE_CREATED", "TABLE_DELETED", "TABLE_UPDATED",
  "TABLE_CHECKPOINT", "CASHBOX_CREATED", "CASHBOX_DELETED", "CASHBOX_UPDATED", "DISCOUNT", "CUSTOMER_CREATED",
  "CUSTOMER_DELETED", "CUSTOMER_UPDATED", "CUSTOMER_CHECKPOINT",
] as const;

/** A stored numeric enumeration: one of the indices of its names. */
export const numericEnum = (names: readonly string[]) => numRange(names.length - 1);

export const tableStatus = numericEnum(TABLE_STATUS);
export const productKind = numericEnum(PRODUCT_KIND);
export const productStatus = numericEnum(PRODUCT_STATUS);
export const checkKind = numericEnum(CHECK_KIND);
export const checkStatus = numericEnum(CHECK_STATUS);
export const lineStatus = numericEnum(LINE_STATUS);
export const customerKind = numericEnum(CUSTOMER_KIND);
export const warehouseKind = numericEnum(WAREHOUSE_KIND);
export const printStatus = numericEnum(PRINT_STATUS);
export const receiptScope = numericEnum(RECEIPT_SCOPE);
export const receiptMethod = numericEnum(RECEIPT_METHOD);
export const receiptStatus = numericEnum(RECEIPT_STATUS);
export const logKind = numericEnum(LOG_KIND);

export const saleUnit = z.enum(["Adet", "Kg", "Gr", "Lt", "Ml", "Cl"]);
export const stockUnit = z.enum(["Gr", "Kg", "Ml", "Cl", "Lt"]);
export const menuLabel = z.enum([
  "vegan", "vegetarian", "gluten_free", "spicy", "new", "popular", "chef_special", "halal", "lactose_free",
]);
export const ALLERGEN_CODES = [
  "ALCOHOL", "GLUTEN", "NUT", "EGG", "SEAFOOD", "LUPINS", "LAKTOSE", "MUSHROOM", "PORK", "SOYBEAN", "SUGAR",
  "MUSTARD", "PEANUTS", "SULFURDIOXIDE", "TRANSFAT", "CELERY", "CRUSTACEOUS",
] as const;
export const reportSubject = z.enum([
  "Customer", "Store", "Product", "Category", "SubCategory", "Table", "Floor", "User", "Group", "Stock",
]);
export const printKind = z.enum(["Check", "QRCode", "Order", "Receipt", "Report", "Cancel"]);
export const orderStatus = z.enum(["WAITING", "READY", "APPROVED", "CANCELED", "PAYED"]);
export const intentStatus = z.enum([
  "CREATED", "PROCESSING", "PROVIDER_APPROVED", "APPROVED", "FAILED", "REVIEW", "RESOLVED",
]);
export const kitchenStatus = z.enum(["PREPARING", "READY", "CANCELLED", "DISPATCHED", "DISPATCH_FAILED", "RESEND_REQUESTED"]);

export const VIRTUAL_FLOOR = "Sanal";
export const VIRTUAL_TABLE_NAMES = ["Hızlı Satış", "Paket Servis"] as const;
export function isVirtualTable(name: string): boolean {
  return (VIRTUAL_TABLE_NAMES as readonly string[]).includes(name);
}
