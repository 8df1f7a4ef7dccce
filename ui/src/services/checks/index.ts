// The check commands as controllers and the composition root reach them.
export * from "./check-commands";
export * from "./ids";
export * from "./order-entry";
export * from "./ports";
