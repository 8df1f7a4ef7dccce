// The wristband gateway's call client as the composition root reaches it.
export * from "./gateway-client";
