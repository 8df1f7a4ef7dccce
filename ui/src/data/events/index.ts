// The event repositories as services reach them.
export * from "./check-event-repository";
export * from "./stream-repositories";
