export * from "./onboarding-forms";
