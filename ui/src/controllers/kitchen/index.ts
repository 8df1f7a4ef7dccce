// Kitchen display pairing: on the local network with the primary's hub, and through the cloud platform.
export * from "./kitchen-lan-ui";
export * from "./kitchen-pairing-ui";
