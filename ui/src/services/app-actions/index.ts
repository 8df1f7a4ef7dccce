export * from "./actions";
export * from "./caller-id";
