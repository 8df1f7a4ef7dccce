// The cashbox screen's controller.
export * from "./cashbox-ui";
