export * from "./sections";
export * from "./settings-frame";
export * from "./form-controller";
export * from "./settings-draft";
