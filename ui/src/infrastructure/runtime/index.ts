// The runtime port as other ports and layers reach it.
export * from "./manual-runtime";
export * from "./platform-runtime";
export * from "./sha256";
export * from "./page-window";
