export * from "./election";
export * from "./reset-guard";
