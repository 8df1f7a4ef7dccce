export * from "./transitions";
export * from "./texts";
