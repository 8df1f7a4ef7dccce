// The order road's check services built over one set of dependencies, as the register and its tests build them.
import { CheckReopen, LineAction, OrderEntry, TableTransfer, type CheckServiceDeps } from "../checks";
import { Checkout, type CheckoutDeps } from "./checkout";
import { PaymentReversal } from "./reversal";

export type CardSettings = Omit<CheckoutDeps, keyof CheckServiceDeps>;

export function orderRoadServices(deps: CheckServiceDeps, card: CardSettings) {
  return {
    orderEntry: new OrderEntry(deps),
    lineAction: new LineAction(deps),
    tableTransfer: new TableTransfer(deps),
    checkReopen: new CheckReopen(deps),
    checkout: new Checkout({ ...deps, ...card }),
    paymentReversal: new PaymentReversal(deps),
  };
}
