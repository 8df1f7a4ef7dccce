// The outbox and pending-operation stores as services reach them.
export * from "./stores";
