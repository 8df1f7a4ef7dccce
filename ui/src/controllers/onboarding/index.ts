export * from "./onboarding-forms";
export * from "./primary-start";
