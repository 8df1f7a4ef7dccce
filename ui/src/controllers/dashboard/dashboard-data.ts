// What the dashboard reads of the read model and the frame, as the composition root gathers it.
import type { CheckProjection } from "../../domain/check/projection-types";
import type { MarketplaceOrder } from "../../domain/marketplace/order-fold";
import type { Readable } from "../../shared/observable";
import type { ConsistencySnapshot, Issue } from "./consistency";

/** A document as the read model's cache holds it. */
export type DashboardDoc = Readonly<Record<string, unknown>> & { readonly _id: string };

export interface DashboardData {
  projections: Readable<readonly CheckProjection[]>;
  qrOrders: Readable<readonly DashboardDoc[]>;
  intents: Readable<readonly DashboardDoc[]>;
  notifications: Readable<readonly DashboardDoc[]>;
  marketplace: Readable<readonly MarketplaceOrder[]>;
  tables: Readable<readonly DashboardDoc[]>;
  products: Readable<readonly DashboardDoc[]>;
  openDayId: () => string | null;
  issues: Readable<readonly Issue[]>;
  consistency: ConsistencySnapshot;
  nowMs: () => number;
  printCheck: (p: CheckProjection) => void;
}
