// The conflict resolver as services reach it.
export * from "./resolver";
export * from "./watcher";
