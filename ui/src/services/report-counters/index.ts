// The report counters: the `reports` documents and the projector that keeps the open day's share current.
export * from "./reports";
export * from "./projection";
export * from "./activity-sampler";
