// The business-day lock and the guarded check-event repository as other services reach them.
export * from "./guarded-repository";
export * from "./lock";
