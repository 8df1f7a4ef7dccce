// The business-day lock, the open day and the guarded check-event repository as other services reach them.
export * from "./guarded-repository";
export * from "./lock";
export * from "./open-day";
