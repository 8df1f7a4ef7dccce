// The diagnostic report and its redaction as controllers and the composition root reach them.
export * from "./redaction";
export * from "./report";
