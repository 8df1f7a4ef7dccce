// The terminal payment queue as the frame and the screens reach it.
export * from "./terminal-payment-ui";
export * from "./settings-ui";
