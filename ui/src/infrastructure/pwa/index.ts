// The service-worker port: registration, update checks and the safe reload of the browser role.
export * from "./service-worker";
