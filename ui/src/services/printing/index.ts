// Printing: the printed layouts, the printer addresses, the settings they are kept in and the print service.
export * from "./addresses";
export * from "./documents";
export * from "./printable-check";
export * from "./printer-admin";
export * from "./printer-settings";
export * from "./print-service";
export * from "./raster";
export * from "./settings-docs";
export * from "./text";
