export * from "./hub-key";
export * from "./pairing";
