// The kitchen dispatcher of a browser primary, and the resend every register asks for.
export * from "./kitchen-dispatch";
export * from "./kitchen-notices";
export * from "./kitchen-slips";
