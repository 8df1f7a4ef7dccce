// The data gateway as services reach it.
export * from "./gateway";
export { isConflict, isPersistent } from "./stores";
