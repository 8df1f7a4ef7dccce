// The order-entry screen's controller as the frame and the screens reach it.
export * from "./order-entry-ui";
export * from "./check-commands-ui";
export * from "./cart-ui";
export * from "./texts";
