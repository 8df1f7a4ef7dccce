// The update prompt as the screens reach it.
export * from "./update-ui";
