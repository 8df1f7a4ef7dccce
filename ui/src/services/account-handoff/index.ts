// The account hand-off as other layers reach it.
export * from "./handoff";
