export * from "./onboarding-forms";
export * from "./primary-start";
export * from "./pair-handler";
export * from "./roles";
export * from "./restore";
export * from "./onboarding-ui";
export * from "./superior-watch";
export * from "./onboarding-deps";
