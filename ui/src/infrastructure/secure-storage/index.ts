// The secure storage as other layers reach it.
export * from "./secure-storage";
export * from "./credentials";
