import { z } from "zod";
import { bool, integer, nonNegInt, num, text, text1, timestamp } from "./primitives";
import { customerKind, menuLabel, productKind, productStatus, saleUnit, stockUnit, tableStatus, warehouseKind } from "./enums";
import { groupRights } from "./nested";
import type { CollectionFields } from "./collection-shape";

const overrideFields = {
  image: text.optional(),
  media_id: text1.optional(),
  allergens: z.array(text).optional(),
  is_hidden: bool.optional(),
  is_suggested: bool.optional(),
  description: text.optional(),
  labels: z.array(menuLabel).optional(),
  sort: integer.optional(),
};

// A numeric pincode from older devices is kept as its 4-digit text; peers read the field as text.
const pincode = z.preprocess(
  (v) => (typeof v === "number" && Number.isInteger(v) && v >= 0 && v <= 999999 ? String(v).padStart(4, "0") : v),
  z.string().regex(/^\d{4,6}$/),
);

export const CATALOG_COLLECTIONS = {
  tables: {
    type: "table",
    fields: {
      name: text,
      floor_id: text,
      capacity: nonNegInt,
      description: text,
      status: tableStatus,
      timestamp: num,
      customers: z.array(text),
      position: z.strictObject({ width: num, height: num, x: num, y: num }).optional(),
      active_check_id: text.optional(),
      active_check_no: text.optional(),
      active_check_open_operation_id: text.optional(),
      active_check_created_at: timestamp.optional(),
    },
  },
  floors: {
    type: "floor",
    fields: {
      name: text,
      description: text,
      status: integer,
      timestamp: num,
      special: integer,
      conditions: z.strictObject({ air: bool, cigarate: bool, reservation: bool, music: bool, events: bool }),
    },
  },
  categories: {
    type: "category",
    fields: { name: text, description: text, status: integer, printer: text, order: integer, tags: text },
  },
  sub_cats: { type: "sub_category", fields: { cat_id: text, name: text, description: text, status: integer } },
  occations: {
    type: "occation",
    fields: { name: text, price_list: z.array(z.strictObject({ product_id: text, priceKurus: integer })) },
  },
  products: {
    type: null,
    fields: {
      barcode_text: text.optional(),
      sku: text.optional(),
      cost_price_kurus: nonNegInt.optional(),
      min_stock: num.optional(),
      sale_unit: saleUnit.optional(),
      sale_visible: bool.optional(),
      sale_order: num.optional(),
      cat_id: text,
      type: productKind,
      description: text,
      name: text,
      priceKurus: integer,
      status: productStatus,
      tax_value: num,
      barcode: integer,
      notes: text,
      subcat_id: text.optional(),
      specifies: z.array(z.strictObject({ spec_name: text, spec_price_kurus: integer })).optional(),
      extras: z.array(z.strictObject({ extra_name: text, extra_price_kurus: integer })).optional(),
    },
  },
  menu_catalog_overrides: {
    type: null,
    variants: [
      { product_id: text1, ...overrideFields, allergens_declared: bool.optional() },
      { category_id: text1, ...overrideFields },
    ],
  },
  recipes: {
    type: "recipe",
    fields: { product_id: text, recipe: z.array(z.strictObject({ stock_id: text, amount: num })) },
  },
  cashbox_categories: { type: "cashbox_category", fields: { name: text, description: text, timestamp: num } },
  customers: {
    type: null,
    fields: {
      name: text,
      surname: text,
      phone_number: integer,
      address: text,
      picture: text,
      type: customerKind,
      timestamp: num,
    },
  },
  credits: { type: "credit", fields: { customer_id: text, points: num, limit_kurus: integer } },
  users: {
    type: "user",
    fields: { name: text, role: text, role_id: text, pincode, status: integer, timestamp: num },
  },
  users_group: {
    type: "user_group",
    fields: { name: text, description: text, auth: groupRights, status: integer, timestamp: num },
  },
  stocks: {
    type: "stock",
    fields: {
      name: text,
      description: text,
      unit: stockUnit,
      portion: num,
      quantity: num,
      first_quantity: num,
      total: num,
      left_total: num,
      first_total: num,
      warning_value: num,
      warning_limit: num,
      category: text,
      sub_category: text,
      producer: text,
      product: text,
      warehouse: text,
      supplier: text,
      timestamp: num,
      applied_receipts: z.array(text).optional(),
      open_day_consumption: z.strictObject({ business_day_id: text1, amount: num }).optional(),
    },
  },
  stocks_cat: { type: "stock_category", fields: { name: text, description: text } },
  warehouses: { type: null, fields: { name: text, description: text, type: warehouseKind, timestamp: num } },
  calls: { type: "call", fields: { line: text, number: text, serial: text, timestamp: num } },
} as const satisfies Record<string, CollectionFields>;
