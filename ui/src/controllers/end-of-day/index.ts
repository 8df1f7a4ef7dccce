// The end-of-day screen's controllers.
export * from "./business-day-ui";
export * from "./end-day-ui";
export * from "./texts";
