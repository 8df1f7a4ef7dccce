// Floors, tables and the system tables as controllers and the composition root reach them.
export * from "./seating";
export * from "./system-tables";
export * from "./texts";
