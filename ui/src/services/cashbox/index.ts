// The cash box and its expense categories.
export * from "./cashbox";
export * from "./categories";
