// The data gateway as services reach it.
export * from "./gateway";
export { isPersistent } from "./stores";
