// Waiter calls to the wristbands from the front end: the bridge that picks and sends them, and its feed.
export * from "./band-bridge";
export * from "./watcher";
