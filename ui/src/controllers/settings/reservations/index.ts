// The reservations page's calendar service and controller.
export * from "./reservations";
