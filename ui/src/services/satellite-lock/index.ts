// The satellite lock: the link monitor and the takeover summary.
export * from "./lock-monitor";
export * from "./takeover-summary";
