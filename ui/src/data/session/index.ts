// The data session and its settings bridge as the local data layer reaches them.
export * from "./attach-handle";
export * from "./data-session";
export * from "./settings-bridge";
