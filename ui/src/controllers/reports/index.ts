// The reports screen's controller.
export * from "./reports-ui";
