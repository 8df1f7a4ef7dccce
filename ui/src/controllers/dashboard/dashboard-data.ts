// What the dashboard reads of the read model and the frame, as the composition root gathers it.
import type { CheckProjection } from "../../domain/check/projection-types";
import type { MarketplaceOrder } from "../../domain/marketplace/order-fold";
import type { CatalogueLike } from "../../domain/orders/qr-mismatch";
import type { Readable } from "../../shared/observable";
import type { ConsistencySnapshot, Issue } from "./consistency";
import type { PaymentIntentDoc, QrOrderDoc, StaffNotificationDoc } from "./dashboard-docs";

/** A document as the read model's cache holds it. */
export type DashboardDoc = Readonly<Record<string, unknown>> & { readonly _id: string };

export interface DashboardData {
  projections: Readable<readonly CheckProjection[]>;
  qrOrders: Readable<readonly QrOrderDoc[]>;
  intents: Readable<readonly PaymentIntentDoc[]>;
  notifications: Readable<readonly StaffNotificationDoc[]>;
  marketplace: Readable<readonly MarketplaceOrder[]>;
  tables: Readable<readonly DashboardDoc[]>;
  products: Readable<readonly CatalogueLike[]>;
  openDayId: () => string | null;
  issues: Readable<readonly Issue[]>;
  consistency: ConsistencySnapshot;
  nowMs: () => number;
  printCheck: (p: CheckProjection) => void;
}
