// Kitchen display pairing on the local network.
export * from "./kitchen-lan-ui";
