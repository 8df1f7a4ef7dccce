// The errors port as other ports and layers reach it.
export * from "./error-kinds";
export * from "./normalise";
export * from "./swallow";
export * from "./user-texts";
