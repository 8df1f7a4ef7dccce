// The card-charge dialog's controller as the overlay host reaches it.
export * from "./card-charge-dialog";
