// The payment screen's controller as the frame and the screens reach it.
export * from "./payment-ui";
