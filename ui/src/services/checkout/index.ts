// Payments, closing and reversal as controllers and the composition root reach them.
export * from "./card-items";
export * from "./checkout";
export * from "./reversal";
export * from "./texts";
export * from "./order-road";
