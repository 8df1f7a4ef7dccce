// The table views' controller and its pure functions as the screens reach them.
export * from "./plan-layout";
export * from "./table-views";
export * from "./tables-view";
