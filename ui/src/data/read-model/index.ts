// The read model as services and the data session reach it.
export * from "./business-day-store";
export * from "./change-batcher";
export * from "./check-projections";
export * from "./collection-cache";
export * from "./consistency";
export * from "./layer";
export * from "./observable";
export * from "./router";
