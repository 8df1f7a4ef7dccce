// The store dashboard's controllers and what its screen derives from the read model.
export * from "./consistency";
export * from "./dashboard-data";
export * from "./dashboard-docs";
export * from "./dashboard-model";
export * from "./dashboard-ui";
export * from "./order-queues-ui";
export * from "./quick-check";
export * from "./alert-tone";
