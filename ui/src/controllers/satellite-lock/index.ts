export * from "./lock-ui";
