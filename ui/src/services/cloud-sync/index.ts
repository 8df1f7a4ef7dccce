// The cloud link as other layers reach it.
export * from "./link-states";
export * from "./cloud-sync";
