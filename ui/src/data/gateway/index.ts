// The data gateway as services reach it.
export * from "./gateway";
export { isConflict, isPersistent, REPLACED_STORE_TEXT } from "./stores";
