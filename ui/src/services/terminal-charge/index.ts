// Card charges on the payment terminal: settings, the charge with its journal, reconciliation, the password's way
// to satellites and what the start-up says about them.
export * from "./charge";
export * from "./password-sharing";
export * from "./reconciliation";
export * from "./settings";
export * from "./startup";
export * from "./texts";
