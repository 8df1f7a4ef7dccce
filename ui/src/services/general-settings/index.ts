export * from "./general-settings";
export * from "./qr-card";
