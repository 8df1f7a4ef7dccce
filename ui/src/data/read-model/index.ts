// The read model as services and the data session reach it.
export * from "./business-day-store";
export * from "./change-batcher";
export * from "./check-projections";
export * from "./collection-cache";
export * from "./consistency";
export * from "./layer";
export { Observable, type Readable } from "../../shared/observable";
export * from "./router";
