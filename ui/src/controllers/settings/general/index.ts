// The general settings page's own rules: the developer switch and the status labels.
export * from "./developer-mode";
