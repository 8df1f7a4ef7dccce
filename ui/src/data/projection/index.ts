// The projection into the local stores, the backup and the start-up bootstrap as services reach them.
export * from "./backup";
export * from "./local-projection";
