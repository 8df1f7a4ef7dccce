export * from "./customers";
