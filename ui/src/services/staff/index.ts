// Staff: the permission catalogue, the session, the authorization service and the directory's writers.
export * from "./permissions";
export * from "./staff-session";
export * from "./authorization";
export * from "./accounts";
