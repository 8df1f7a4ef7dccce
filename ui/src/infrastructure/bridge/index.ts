// The bridge port as other ports and layers reach it.
export * from "./band-gateway";
export * from "./bridge";
export * from "./commands";
export * from "./device-id";
export * from "./guarded-invoke";
export * from "./operations";
export * from "./shell-ipc";
export * from "./types";
