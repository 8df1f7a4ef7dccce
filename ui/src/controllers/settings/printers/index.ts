// The printer settings page's rules and controller.
export * from "./printers";
