// Marketplace orders: their ids, the accept, reject and advance, and the flow that notices and auto-accepts them.
export * from "./marketplace-flow";
export * from "./marketplace-ids";
export * from "./marketplace-availability";
export * from "./marketplace-orders";
