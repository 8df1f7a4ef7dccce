// A satellite's day plan, its daily database and its live sync as the data session reaches them.
export * from "./daily-database";
export * from "./plan";
export * from "./satellite-live-sync";
export * from "./unsent";
