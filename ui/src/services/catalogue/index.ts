export * from "./write";
export * from "./texts";
export * from "./catalogue";
