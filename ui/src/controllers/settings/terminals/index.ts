// The terminal settings page's rules.
export * from "./terminals";
