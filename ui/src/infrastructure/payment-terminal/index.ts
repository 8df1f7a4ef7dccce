// The payment-terminal port: the driver and its two transports.
export * from "./driver";
export * from "./operations";
export * from "./transports";
