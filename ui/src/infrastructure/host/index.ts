// The page's window as the composition root reads it.
export * from "./host-environment";
