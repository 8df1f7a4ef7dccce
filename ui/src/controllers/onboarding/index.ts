export * from "./onboarding-forms";
export * from "./primary-start";
export * from "./pair-handler";
export * from "./roles";
export * from "./restore";
