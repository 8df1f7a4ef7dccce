// The local databases and their replication, as other layers reach them.
export * from "./local-database/backoff";
export * from "./local-database/live-sync";
export * from "./local-database/pouch";
export * from "./local-database/registry";
export * from "./local-database/remote";
export * from "./local-database/replicate-once";
