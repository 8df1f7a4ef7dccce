// The day close with its durable job, the day archives on the device and their upload queue.
export * from "./archive-store";
export * from "./upload-queue";
export * from "./day-close";
export * from "./business-day-service";
