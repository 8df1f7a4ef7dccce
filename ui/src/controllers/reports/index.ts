// The reports screen's controller.
export * from "./reports-ui";
// The reports screen's figures and view state as the screens reach them.
export * from "./check-lists";
export * from "./counter-view";
export * from "./sales-figures";
export * from "./sections";
export * from "./source";
