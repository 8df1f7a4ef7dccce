// The LAN hub client as other layers reach it.
export * from "./hub-client";
