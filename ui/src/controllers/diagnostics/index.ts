// The diagnostics page's controllers as the frame builds them.
export * from "./diagnostics";
export * from "./outbox-diagnostics";
export * from "./report-ui";
export * from "./page-texts";
