// The shell's controllers: the shell state, the session lifecycle and the first-sync gate, the printer
// indicator, the keyboard rules and the root view switch.
export * from "./first-sync";
export * from "./keyboard";
export * from "./lifecycle";
export * from "./printer-status";
export * from "./shell-state";
export * from "./view-switch";
export * from "./registry";
export * from "./banners";
export * from "./local-network";
