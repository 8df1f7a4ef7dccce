// Images the register makes or prints: QR codes and the canvas rasterizer.
export * from "./qr-image";
export * from "./rasterize";
