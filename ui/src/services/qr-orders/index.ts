// QR-menu orders, their payments and the staff requests of their guests.
export * from "./menu-orders";
export * from "./receipt-flow";
export * from "./staff-notifications";
export * from "./texts";
