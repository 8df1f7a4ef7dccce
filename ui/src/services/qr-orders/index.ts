// QR-menu orders, their payments and the staff requests of their guests.
export * from "./menu-orders";
export * from "./staff-notifications";
export * from "./texts";
