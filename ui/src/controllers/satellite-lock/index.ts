export * from "./lock-ui";
export * from "./satellite-lock-ui";
