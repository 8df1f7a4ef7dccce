// The cashbox screen's controller.
export * from "./cashbox-ui";
export * from "./categories-ui";
