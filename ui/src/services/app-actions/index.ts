export * from "./caller-id";
