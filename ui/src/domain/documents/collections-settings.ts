import { z } from "zod";
import { bool, integer, num, text } from "./primitives";
import { printerEntry } from "./nested";
import type { CollectionFields } from "./collection-shape";

const percent = num.min(0).max(100);

/** Every setting's value shape by its key; `AppInformation` is a known key with no shape and always fails. */
export const SETTING_VALUES = {
  AppSettings: z.strictObject({
    timeout: integer,
    keyboard: text,
    takeaway: text,
    ask_print_order: text,
    ask_print_check: text,
    last_day: num,
    receipt_footer: text.optional(),
    receipt_show_vat: bool.optional(),
    receipt_auto_print: bool.optional(),
    barcode_suffix: z.enum(["enter", "tab"]).optional(),
    card_commission_rate: percent.optional(),
    discount_limit_percent: percent.optional(),
  }),
  AuthInfo: z.strictObject({ app_remote: text, app_port: text, app_db: text, app_id: text, app_token: text }),
  RestaurantInfo: z.strictObject({
    companyName: text.optional(),
    address: text.optional(),
    phone: text.optional(),
    taxOffice: text.optional(),
    taxNumber: text.optional(),
    slug: text.optional(),
    /** The portal's signature of each table's QR card, by table id. */
    tableQrSigs: z.record(z.string(), text).optional(),
  }),
  Printers: z.array(printerEntry),
  PrintAutomation: z.strictObject({ autoPrintOrders: bool, autoPrintPayments: bool }),
  OrderAutomation: z.strictObject({ autoApproveQrOrders: bool, autoApproveMarketplaceOrders: bool }),
  PaymentTerminal: z.strictObject({
    enabled: bool,
    url: text,
    email: text,
    vkn: text,
    matchId: text,
    devices: z.array(
      z.strictObject({ csn: text, alias: text, isActive: bool, isDefault: bool, matchId: text.optional() }),
    ),
  }),
  ServerSettings: z.strictObject({ type: integer, status: integer, ip_address: text, ip_port: integer, key: text }),
  DateSettings: z.strictObject({ day: integer, started: bool, time: num }),
  CurrencySettings: z.strictObject({ USD: num, EUR: num, GBP: num }),
  Categories: z.array(text),
} as const;

export const SETTING_KEYS = [...Object.keys(SETTING_VALUES), "AppInformation"] as const;

export const PRINT_AUTOMATION_DEFAULT = { autoPrintOrders: false, autoPrintPayments: false } as const;

type SettingValues = typeof SETTING_VALUES;
/** One settings document's own members per key: the union the registry types settings documents by. */
export type SettingVariant = {
  [K in keyof SettingValues]: { key: z.ZodLiteral<K>; value: SettingValues[K]; description: typeof text; timestamp: typeof num };
}[keyof SettingValues];

export const SETTINGS_COLLECTION = {
  type: "settings",
  discriminator: "key",
  // Built from the table above; the map keeps each key beside its own value shape.
  variants: Object.entries(SETTING_VALUES).map(([key, value]) => ({
    key: z.literal(key),
    value,
    description: text,
    timestamp: num,
  })) as SettingVariant[],
} as const satisfies CollectionFields;
