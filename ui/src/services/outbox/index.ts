// The outbox's services as controllers and the composition root reach them.
export * from "./operations";
export * from "./outbox";
