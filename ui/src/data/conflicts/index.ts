// The conflict resolver as services reach it.
export * from "./resolver";
