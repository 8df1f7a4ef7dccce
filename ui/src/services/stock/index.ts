export * from "./texts";
export * from "./stock-cards";
export * from "./consumption";
export * from "./receipts";
