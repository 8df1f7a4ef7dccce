export * from "./hub-key";
export * from "./discovery";
export * from "./pairing";
export * from "./primary";
export * from "./takeover";
