// One valid stored document per collection, with the path of a nested object where the collection has one.
const at = "2026-03-31T20:00:00.000Z";
const meta = { schemaVersion: 1, createdAt: at, updatedAt: at, deviceId: "device-1", tenantId: "tenant-1" };
const doc = (db_name: string, id: string, own: Record<string, unknown>) => ({
  _id: id,
  _rev: "1-a",
  ...meta,
  ...own,
  db_name,
});
const envelope = (db_name: string, type: string, prefix: string) => ({
  _id: `${prefix}op-00001`,
  _rev: "1-a",
  type,
  db_name,
  operationId: "op-00001",
  terminalId: "T1",
  actorId: "ali",
  occurredAt: at,
});

const checkLine = {
  id: "l1", cat_id: "c1", name: "Ayran", priceKurus: 2500, note: "", status: 1, owner: "ali", timestamp: 1,
  tax_value: 10, barcode: 0, order_id: "o1",
};
const printer = { name: "Mutfak", type: "LAN", note: "", device_port: "192.168.1.50:9100", mission: "kitchen" };
const orderDoc = doc("orders", "order-1", {
  type: "order", idempotencyKey: "k", requestHash: "h", checkId: "check-1", participantId: "p1",
  user: { id: "u1", name: "Ayşe" },
  items: [{ lineId: "l1", productId: "p1", name: "Çay", priceKurus: 500, quantity: 1, timestamp: 1, status: 0,
    owner: "", note: "", extras: [{ name: "Limon", priceKurus: 0 }], specName: "" }],
  status: "WAITING", orderType: "qr", timestamp: 1,
});

export const COLLECTION_FIXTURES: Record<string, { doc: Record<string, unknown>; nested: string[] | null }> = {
  tables: { doc: doc("tables", "t1", { type: "table", name: "Masa 1", floor_id: "f1", capacity: 4, description: "", status: 1, timestamp: 1, customers: [], position: { width: 1, height: 1, x: 0, y: 0 } }), nested: ["position"] },
  floors: { doc: doc("floors", "f1", { type: "floor", name: "Salon", description: "", status: 1, timestamp: 1, special: 0, conditions: { air: true, cigarate: false, reservation: false, music: true, events: false } }), nested: ["conditions"] },
  categories: { doc: doc("categories", "c1", { type: "category", name: "İçecek", description: "", status: 1, printer: "Bar", order: 1, tags: "" }), nested: null },
  sub_cats: { doc: doc("sub_cats", "s1", { type: "sub_category", cat_id: "c1", name: "Sıcak", description: "", status: 1 }), nested: null },
  occations: { doc: doc("occations", "oc1", { type: "occation", name: "Mutlu saat", price_list: [{ product_id: "p1", priceKurus: 100 }] }), nested: ["price_list", "0"] },
  products: { doc: doc("products", "p1", { cat_id: "c1", type: 1, description: "", name: "Ayran", priceKurus: 2500, status: 1, tax_value: 10, barcode: 0, notes: "", extras: [{ extra_name: "Buz", extra_price_kurus: 0 }] }), nested: ["extras", "0"] },
  menu_catalog_overrides: { doc: doc("menu_catalog_overrides", "mo1", { product_id: "p1", labels: ["vegan"], is_hidden: false, allergens_declared: true }), nested: null },
  recipes: { doc: doc("recipes", "r1", { type: "recipe", product_id: "p1", recipe: [{ stock_id: "st1", amount: 0.2 }] }), nested: ["recipe", "0"] },
  checks: { doc: doc("checks", "ch1", { type: 1, table_id: "t1", check_no: "T1-0001", status: 2, owner: "ali", note: "", timestamp: 1, total_price_kurus: 2500, discountKurus: 0, discountPercent: 0, freeAmountKurus: 0, occupation: { male: 1, female: 1 }, products: [checkLine], payment_flow: [{ owner: "ali", method: "Nakit", amountKurus: 2500, discountKurus: 0, timestamp: 2, payed_products: [checkLine] }], emptyCheckExpiresAt: 0 }), nested: ["payment_flow", "0", "payed_products", "0"] },
  closed_checks: { doc: doc("closed_checks", "cc1", { table_id: "t1", total_price_kurus: 2500, discountKurus: 0, owner: "ali", note: "", status: 4, products: [checkLine], timestamp: 1, type: 1, payment_method: "Nakit" }), nested: ["products", "0"] },
  cashbox: { doc: doc("cashbox", "cb1", { type: "Gelir", description: "", timestamp: 1, cashKurus: 100, cardKurus: 0, couponKurus: 0, user: "ali", refund: { refundId: "r1", taxRate: 10 } }), nested: ["refund"] },
  cashbox_categories: { doc: doc("cashbox_categories", "cbc1", { type: "cashbox_category", name: "Kira", description: "", timestamp: 1 }), nested: null },
  customers: { doc: doc("customers", "cu1", { name: "Ayşe", surname: "Yılmaz", phone_number: 5321234567, address: "", picture: "", type: 0, timestamp: 1 }), nested: null },
  credits: { doc: doc("credits", "cr1", { type: "credit", customer_id: "cu1", points: 0, limit_kurus: 10000 }), nested: null },
  users: { doc: doc("users", "u1", { type: "user", name: "Ali", role: "Garson", role_id: "g1", pincode: "1234", status: 1, timestamp: 1 }), nested: null },
  users_group: { doc: doc("users_group", "g1", { type: "user_group", name: "Garson", description: "", status: 1, timestamp: 1, auth: { components: { store: true, cashbox: false, endoftheday: false, reports: false, settings: false }, cancelCheck: false, cancelProduct: false, discount: false, payment: true, end: false, moveTable: true, moveProduct: true, giveFree: false, undoPayment: false, acceptOrder: true, reopenCheck: false } }), nested: ["auth", "components"] },
  stocks: { doc: doc("stocks", "st1", { type: "stock", name: "Süt", description: "", unit: "Lt", portion: 1, quantity: 10, first_quantity: 10, total: 10, left_total: 10, first_total: 10, warning_value: 1, warning_limit: 1, category: "", sub_category: "", producer: "", product: "", warehouse: "", supplier: "", timestamp: 1, open_day_consumption: { business_day_id: "bd-1", amount: 1 } }), nested: ["open_day_consumption"] },
  stocks_cat: { doc: doc("stocks_cat", "sc1", { type: "stock_category", name: "Süt ürünleri", description: "" }), nested: null },
  warehouses: { doc: doc("warehouses", "w1", { name: "Depo", description: "", type: 0, timestamp: 1 }), nested: null },
  endday: { doc: doc("endday", "e1", { type: "endday", timestamp: 1, owner: "ali", total_income_kurus: 0, cash_total_kurus: 0, card_total_kurus: 0, coupon_total_kurus: 0, free_total_kurus: 0, canceled_total_kurus: 0, discount_total_kurus: 0, check_count: 0, incomes_kurus: 0, outcomes_kurus: 0, customers: { male: 0, female: 0 }, data_file: "", is_synchronized: false, tips: { cashKurus: 0, cardKurus: 0, onlineKurus: 0, entries: [{ checkNo: null, paymentId: "menu-payment-intent:1", method: "online", amountKurus: 100, at }] } }), nested: ["tips", "entries", "0"] },
  reports: { doc: doc("reports", "rp1", { type: "Product", connection_id: "p1", count: 1, amountKurus: 100, profit_kurus: 0, weekly_kurus: [0], weekly_count: [0], monthly_kurus: [0], monthly_count: [0], month: 3, year: 2026, description: "", timestamp: 1, closure_journal: { entries: { "check-1": { occurred_at: at, amountKurus: 100 } } } }), nested: ["closure_journal", "entries", "check-1"] },
  logs: { doc: doc("logs", "lg1", { type: 0, user: "ali", connection_id: "ch1", description: "", status: 0, timestamp: 1 }), nested: null },
  prints: { doc: doc("prints", "pr1", { type: "Cancel", status: 0, connection: "ch1", printer, cancelObj: { product: checkLine, table: "Masa 1", reason: "", owner: "ali" } }), nested: ["cancelObj", "product"] },
  receipts: { doc: doc("receipts", "rc1", { user: { id: "u1", name: "Ayşe" }, check: "ch1", orders: [orderDoc], totalKurus: 500, discountKurus: 0, type: 0, method: 2, status: 0, timestamp: 1 }), nested: ["orders", "0", "items", "0"] },
  calls: { doc: doc("calls", "ca1", { type: "call", line: "1", number: "05321234567", serial: "s", timestamp: 1 }), nested: null },
  settings: { doc: doc("settings", "se1", { type: "settings", key: "Printers", value: [printer], description: "", timestamp: 1 }), nested: ["value", "0"] },
  orders: { doc: orderDoc, nested: ["items", "0", "extras", "0"] },
  menu_payment_intents: { doc: doc("menu_payment_intents", "mpi1", { type: "menu_payment_intent", checkId: "check-1", participantId: "p1", commandId: "c1", requestHash: "h", scope: { type: "ALL" }, orderIds: [], lineIds: [], amountKurus: 500, discountKurus: 0, status: "CREATED" }), nested: ["scope"] },
  menu_staff_notifications: { doc: doc("menu_staff_notifications", "msn1", { type: "menu_staff_notification", kind: "WAITER_CALL", checkId: "check-1", participantId: "p1", status: "OPEN" }), nested: null },
  kitchen_tickets: { doc: doc("kitchen_tickets", "kitchen-ticket:k1", { type: "kitchen_ticket", checkId: "check-1", tableName: "Masa 1", source: "POS", owner: "ali", items: [{ lineId: "l1", name: "Kebap", quantity: 1 }], placedAt: at }), nested: ["items", "0"] },
  kitchen_events: { doc: doc("kitchen_events", "kitchen-event:k1:READY", { type: "kitchen_event", ticketId: "kitchen-ticket:k1", checkId: "check-1", status: "READY", kitchenDeviceId: "kd1", occurredAt: at }), nested: null },
  menu_participants: { doc: doc("menu_participants", "mp1", { type: "menu_participant", checkId: "check-1", displayName: "Ayşe", commandId: "c1" }), nested: null },
  menu_receipts: { doc: doc("menu_receipts", "mr1", { type: "menu_receipt", receiptHash: "h", checkId: "check-1", paymentIntentId: "mpi1", participantId: "p1", orderIds: [], lineIds: [], lines: [{ lineId: "l1", productId: "p1", productNameSnapshot: "Çay", unitPriceKurus: 500, quantity: 1, taxRate: 10, voidedQuantity: 0, giftedQuantity: 0, activeQuantity: 1, extras: [], sourceEventId: "check-event:x" }], amountKurus: 500, discountKurus: 0, method: "card", providerReference: "ref" }), nested: ["lines", "0"] },
  check_events: { doc: { ...envelope("check_events", "check_event", "check-event:"), schemaVersion: 2, aggregateId: "check-1", businessDayId: "bd-1", tenantId: "t", locationId: "l", currency: "TRY", eventType: "ticket_line_added", payload: { lineId: "l1", productId: "p1", productNameSnapshot: "Çay", unitPrice: 500, quantity: 1, taxRate: 10, extras: [{ name: "Limon", price: 0 }] } }, nested: ["payload", "extras", "0"] },
  business_day_events: { doc: { ...envelope("business_day_events", "business_day_event", "business-day-event:"), schemaVersion: 2, tenantId: "t", locationId: "l", eventType: "business_day_opened", payload: { label: "31 Mart" } }, nested: ["payload"] },
  marketplace_presence: { doc: doc("marketplace_presence", "mpr1", { type: "marketplace_presence", connectionId: "c1", platform: "yemekpazar", kind: "probe", nonce: "0123456789abcdef", issuedAt: at }), nested: null },
  marketplace_events: { doc: { ...envelope("marketplace_events", "marketplace_event", "marketplace-event:"), schemaVersion: 1, aggregateId: "mo-1", source: "cloud", eventType: "marketplace_order_received", payload: { connectionId: "c1", platform: "yemekpazar", platformOrderId: "9", displayNo: "9", items: [{ externalProductId: "x1", externalName: "Lahmacun", productId: null, quantity: 2, unitPriceKurus: 9000 }], totalKurus: 18000, paymentMethod: "online", paidOnPlatform: true, deliveryBy: "platform" } }, nested: ["payload", "items", "0"] },
  stock_events: { doc: { ...envelope("stock_events", "stock_event", "stock-event:"), schemaVersion: 2, aggregateId: "rcpt-1", tenantId: "t", locationId: "l", currency: "TRY", eventType: "stock_received", payload: { supplier: "Toptancı", documentNo: null, documentDate: "2026-03-31", source: "manual", lines: [{ stockId: null, name: "Süt", quantity: 10, unit: "Lt", unitPriceKurus: 3000, taxRate: 1 }], note: null } }, nested: ["payload", "lines", "0"] },
  retail_stock_events: { doc: { ...envelope("retail_stock_events", "retail_stock_event", "retail-stock-event:"), schemaVersion: 1, eventType: "sale_consumed", payload: { checkId: "check-1", lines: [{ productId: "p1", quantity: 1, unit: "Adet" }] } }, nested: ["payload", "lines", "0"] },
};
