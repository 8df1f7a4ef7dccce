// The payment screen's controller as the frame and the screens reach it.
export * from "./payment-draft-ui";
export * from "./payment-ui";
