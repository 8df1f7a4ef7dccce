// The local data layer as the composition root and other services reach it.
export * from "./local-data-layer";
