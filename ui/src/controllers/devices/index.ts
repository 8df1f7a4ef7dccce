// The printer and reservation screens' controllers.
export * from "./devices-ui";
