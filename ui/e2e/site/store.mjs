// The restaurant the evening runs in: staff with PINs, a floor of 200 tables, a menu of 500 products over the
// kitchen's and the bar's printers (each with its extras), the printers themselves (receipts go to the first) and
// print automation on; seeded into the primary's folder before its window opens (see seed.mjs).
import { TENANT } from "./peers.mjs";

const meta = { schemaVersion: 1, createdAt: "2026-03-31T08:00:00.000Z", updatedAt: "2026-03-31T08:00:00.000Z", deviceId: "device-seed", tenantId: TENANT };
const ALL = { components: { store: true, cashbox: true, endoftheday: true, reports: true, settings: true }, cancelCheck: true, cancelProduct: true,
  discount: true, payment: true, end: true, moveTable: true, moveProduct: true, giveFree: true, undoPayment: true, acceptOrder: true, reopenCheck: true };
const WAITER = { components: { store: true, cashbox: false, endoftheday: false, reports: false, settings: false }, cancelCheck: false, cancelProduct: false,
  discount: false, payment: true, end: false, moveTable: true, moveProduct: false, giveFree: false, undoPayment: false, acceptOrder: true, reopenCheck: false };

export const STAFF = {
  manager: { id: "u-ali", name: "Ali", pin: "1357" },
  waiters: [{ id: "u-ayse", name: "Ayşe", pin: "2468" }, { id: "u-veli", name: "Veli", pin: "3579" }],
};
/** A restaurant's floor: the evening's 60 checks, the QR-menu guest and the service's harder moments take the first 66. */
export const TABLES = 200;
export const QR_TABLE = { id: "tbl-061", name: "Masa 61" };
/** The tables of those moments: a check moved from one to another, a void and discount, a gift, the cash and card split. */
export const SPECIAL_TABLES = { moveFrom: "Masa 62", moveTo: "Masa 63", discount: "Masa 64", gift: "Masa 65", split: "Masa 66" };
/** The split check: two equal shares of 120,50 TL, the second on the card terminal. */
export const SPLIT_LINES = [{ id: "p-adana" }, { id: "p-ayran" }, { id: "p-kofte" }, { id: "p-cay" }];
export const SPLIT_CARD_KURUS = 6025;
/** The password the window keeps for the card terminal's service. */
export const INPOS_PASSWORD = "Evening-Inpos-Parola!";
export const tableName = (n) => `Masa ${n}`;

/**
 * The menu: category, its printer, its products with their prices in kuruş — 500 over ten categories, the
 * evening's own five first in the first two; grills take EXTRAS, the şiş a portion, every other product the extras
 * of its printer. Names stay ASCII: the slips print them as they are.
 */
export const EXTRAS = [{ extra_name: "Acili", extra_price_kurus: 300 }, { extra_name: "Lavas", extra_price_kurus: 200 }];
export const SPECS = { "p-sis": [{ spec_name: "Yarim", spec_price_kurus: 3000 }, { spec_name: "Tam", spec_price_kurus: 5095 }] };
const CATEGORIES = [
  ["cat-grill", "Izgara", "Mutfak", [["p-adana", "Adana Kebap", 4500], ["p-sis", "Kuzu Sis", 5095], ["p-kofte", "Izgara Kofte", 3800]]],
  ["cat-drink", "İçecek", "Bar", [["p-ayran", "Ayran Buyuk", 2750], ["p-cay", "Cay", 1000]]],
  ["cat-soup", "Corbalar", "Mutfak", []],
  ["cat-salad", "Salatalar", "Mutfak", []],
  ["cat-pide", "Pideler", "Mutfak", []],
  ["cat-dessert", "Tatlilar", "Mutfak", []],
  ["cat-coffee", "Kahveler", "Bar", []],
  ["cat-soft", "Mesrubat", "Bar", []],
  ["cat-juice", "Taze Sikma", "Bar", []],
  ["cat-tea", "Bitki Caylari", "Bar", []],
];
const PER_CATEGORY = 50;
const ascii = (t) => t.replace(/[İıçşğüö]/g, (ch) => ({ İ: "I", ı: "i", ç: "c", ş: "s", ğ: "g", ü: "u", ö: "o" })[ch]);
const WORDS = ["Ev Usulu", "Ozel", "Kucuk", "Buyuk", "Klasik", "Sefin", "Koy", "Anadolu", "Yoresel", "Hafif"];
export const MENU = CATEGORIES.map(([id, name, printer, own], c) => ({
  id,
  name,
  printer,
  products: [
    ...own,
    ...Array.from({ length: PER_CATEGORY - own.length }, (_, i) => [`${id.replace("cat-", "p-")}-${i + 1}`, `${WORDS[i % WORDS.length]} ${ascii(name)} ${i + 1}`, 1500 + ((c * 37 + i * 113) % 60) * 50]),
  ],
}));
/** The extras of the products outside the grill, by their printer. */
const PRINTER_EXTRAS = {
  Mutfak: [{ extra_name: "Ekstra Peynir", extra_price_kurus: 750 }, { extra_name: "Acili", extra_price_kurus: 0 }],
  Bar: [{ extra_name: "Buzlu", extra_price_kurus: 0 }, { extra_name: "Duble", extra_price_kurus: 1500 }],
};
export const PRODUCTS = MENU.flatMap((c) => c.products.map(([id, name, price]) => ({ id, name, price, category: c.name, printer: c.printer })));

/** `terminal`: the card terminal enabled with one default device on the fake service. */
export function storeDocs(printers, { terminal = false } = {}) {
  const docs = [
    { _id: "g-manager", db_name: "users_group", type: "user_group", name: "Yönetici", description: "", auth: ALL, status: 1, timestamp: 1, ...meta },
    { _id: "g-waiter", db_name: "users_group", type: "user_group", name: "Garson", description: "", auth: WAITER, status: 1, timestamp: 1, ...meta },
    { _id: STAFF.manager.id, db_name: "users", type: "user", name: STAFF.manager.name, role: "Yönetici", role_id: "g-manager", pincode: STAFF.manager.pin, status: 1, timestamp: 1, ...meta },
    ...STAFF.waiters.map((w) => ({ _id: w.id, db_name: "users", type: "user", name: w.name, role: "Garson", role_id: "g-waiter", pincode: w.pin, status: 1, timestamp: 1, ...meta })),
    { _id: "floor-salon", db_name: "floors", type: "floor", name: "Salon", description: "", status: 1, timestamp: 1, special: 0,
      conditions: { air: false, cigarate: false, reservation: false, music: false, events: false }, ...meta },
    ...Array.from({ length: TABLES }, (_, i) => ({ _id: `tbl-${String(i + 1).padStart(3, "0")}`, db_name: "tables", type: "table", name: tableName(i + 1), floor_id: "floor-salon",
      capacity: 4, description: "", status: 1, timestamp: 1, customers: [], ...meta })),
    { _id: "cat-market", db_name: "cashbox_categories", type: "cashbox_category", name: "Market", description: "", timestamp: 1, ...meta },
    ...MENU.map((c, i) => ({ _id: c.id, db_name: "categories", type: "category", name: c.name, description: "", status: 1, printer: c.printer, order: i + 1, tags: "", ...meta })),
    ...MENU.flatMap((c) => c.products.map(([id, name, priceKurus]) => ({ _id: id, db_name: "products", cat_id: c.id, type: 1, description: "", name, priceKurus, status: 1, tax_value: 10, barcode: 0, notes: "",
      extras: c.id === "cat-grill" ? EXTRAS : PRINTER_EXTRAS[c.printer], ...(SPECS[id] ? { specifies: SPECS[id] } : {}), ...meta }))),
    setting("Printers", printers.map((p) => ({ name: p.name, type: "network", note: "", device_port: `127.0.0.1:${p.port}`, mission: p.name === "Adisyon" ? "receipt" : "kitchen" }))),
    setting("PrintAutomation", { autoPrintOrders: true, autoPrintPayments: true }),
    setting("OrderAutomation", { autoApproveQrOrders: true, autoApproveMarketplaceOrders: false }),
    ...(terminal ? [setting("PaymentTerminal", { enabled: true, url: "https://api.inpos.example", email: "kasa@lokanta.example", vkn: "1234567890", matchId: "m-1",
      devices: [{ csn: "CSN-0001", alias: "Kasa", isActive: true, isDefault: true, matchId: "m-1" }] })] : []),
  ];
  return docs;
}

// Whole settings documents, as the register's own settings pages write them (its read model skips a partial one).
/** A guest's order from the QR menu, waiting on its table's check, as the online menu leaves it (made now: the worker takes only orders of the open day). */
export function qrOrderDocs(dayId) {
  const check = "check-qr-evening";
  const now = new Date().toISOString();
  const opening = { _id: "check-event:qrcheck-evening-open", type: "check_event", db_name: "check_events", schemaVersion: 2, operationId: "qrcheck-evening-open",
    eventType: "ticket_opened", aggregateId: check, businessDayId: dayId, terminalId: "qr-menu", actorId: "qr-menu", occurredAt: now,
    payload: { tableId: QR_TABLE.id, ownerId: "qr-menu", checkNo: "QR-1", channel: "table" }, channel: "table", tenantId: TENANT, locationId: TENANT, currency: "TRY" };
  const order = { _id: "order-evening-qr-1", db_name: "orders", type: "order", idempotencyKey: "qr-k1", requestHash: "qr-h1", checkId: check, participantId: "guest-1",
    user: { id: "guest-1", name: "Deniz" }, status: "WAITING", orderType: "table", timestamp: Date.now(), ...meta, createdAt: now, updatedAt: now,
    items: [{ lineId: "qr-line-1", productId: "p-adana", name: "Adana Kebap", priceKurus: 4500, quantity: 1, timestamp: 1, status: 1, owner: "Deniz", note: "", extras: [], specName: "" }] };
  return { check, docs: [opening, order] };
}

function setting(key, value) {
  return { _id: `settings-${key}`, db_name: "settings", type: "settings", key, value, description: "", timestamp: 1, ...meta };
}
