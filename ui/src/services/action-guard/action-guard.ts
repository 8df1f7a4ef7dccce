// On a locked satellite the operations that change the restaurant's data must not run: each is first checked
// against the lock monitor. Everything else passes through untouched.

export interface LockMonitor {
  /** Throws SatelliteLockedError while the satellite is locked. */
  assertUnlocked(): void;
}

export const GUARDED_OPERATIONS: Readonly<Record<string, readonly string[]>> = {
  orderEntry: ["confirmOrder"],
  kitchenDispatch: ["requestResend"],
  lineAction: ["voidLine", "giftLine"],
  tableTransfer: ["moveTable"],
  checkReopen: ["reopenCheck"],
  menuOrders: ["approveOrder", "cancelOrder", "closeAsCash", "printPaymentReceipt"],
  staffNotifications: [
    "resolveWaiterCall",
    "acknowledgeWaiterCall",
    "dismissNotification",
    "resolveCancellationRequest",
  ],
  marketplaceFlow: ["run"],
  checkout: ["recordPayment", "recordTicketClosed", "recordCheckPayment", "closeCheck", "discardEmptyCheck"],
  paymentReversal: ["reversePayment"],
  terminalCharge: ["charge"],
  cashbox: ["addEntry", "reverseEntry"],
  receiptPrinting: [
    "printCheck",
    "printQRCode",
    "printPartialPayment",
    "printCancel",
    "printOrder",
    "printEndDay",
    "autoPrintPayment",
    "autoPrintPartialPayment",
    "kickCashDrawer",
  ],
  authorization: ["signIn", "runWithPin"],
};

type AnyFn = (...args: unknown[]) => unknown;

function guardMember(member: object, operations: readonly string[], lock: LockMonitor): object {
  const guarded = new Set(operations);
  // One wrapper per operation and function, so that reading the property twice gives the same function (a
  // listener added with it can be removed with it).
  const wrappers = new Map<string, { of: AnyFn; wrapper: AnyFn }>();
  return new Proxy(member, {
    get(target, key, receiver) {
      const value: unknown = Reflect.get(target, key, receiver);
      if (typeof key !== "string" || !guarded.has(key) || typeof value !== "function") return value;
      const known = wrappers.get(key);
      if (known !== undefined && known.of === value) return known.wrapper;
      const wrapper = async (...args: unknown[]) => {
        lock.assertUnlocked();
        return (value as AnyFn).apply(target, args);
      };
      wrappers.set(key, { of: value as AnyFn, wrapper });
      return wrapper;
    },
  });
}

/** The services map with the guarded operations checked by `lock`; the same object when there is no lock monitor. */
export function withActionGuard<T extends Record<string, unknown>>(services: T, lock: LockMonitor | null): T {
  if (lock === null) return services;
  const out: Record<string, unknown> = { ...services };
  for (const [name, operations] of Object.entries(GUARDED_OPERATIONS)) {
    const member = out[name];
    if (typeof member === "object" && member !== null) out[name] = guardMember(member, operations, lock);
  }
  return out as T;
}
