// The devices port as other ports and layers reach it.
export * from "./backups";
export * from "./calendar";
export * from "./printers";
export * from "./updaters";
export * from "./version";
