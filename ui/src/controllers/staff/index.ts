// Staff controllers: the PIN gate, the login screen and the navigation bar's targets.
export * from "./pin-gate";
export * from "./staff-login";
export * from "./nav";
export * from "./users-settings";
