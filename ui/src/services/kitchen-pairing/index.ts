// Kitchen displays paired through the cloud platform.
export * from "./kitchen-pairing";
