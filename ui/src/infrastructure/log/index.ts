// The log port as other ports and layers reach it.
export * from "./console-logger";
export * from "./log";
export * from "./redact";
