// The device's identity services as other layers reach them.
export * from "./ports";
export * from "./enrollment";
export * from "./role";
export * from "./reachability";
