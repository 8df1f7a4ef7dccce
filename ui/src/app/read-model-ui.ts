// The read model's view (`readModelUi`): every list the screens read of the active read model, each an observable
// that follows the read model as it is replaced and is empty while none is active. This is the one way the front
// end reads the read model for display: the screens' data objects take their lists from here, and a controller
// that needs validated records validates one of these lists (`validatedList`). Jobs that act at a moment (a
// dispatch, a lookup by id) read the active layer then; they show nothing.
import { openDayIdOf } from "../services/business-day";
import { isWorkableOpenCheck } from "../domain/business-day/rules";
import { emptyBusinessDayState, type BusinessDayState } from "../domain/business-day/fold";
import type { CheckProjection } from "../domain/check/projection-types";
import { validateDocument, type CollectionName } from "../domain/documents/registry";
import type { MarketplaceOrder } from "../domain/marketplace/order-fold";
import { Observable, type Readable } from "../shared/observable";
import type { Composition } from "./composition-root";

type Legacy = Composition["services"]["legacy"];
type Layer = NonNullable<Legacy["readModelLayer"]>;
/** A document as the read model's cache holds it. */
export type ReadDoc = Readonly<Record<string, unknown>> & { readonly _id: string };
const NO_DOCS: readonly ReadDoc[] = [];

/** A value of the active read model that follows the layer as it changes; `empty` while none is active. */
export function followLayer<T>(legacy: Legacy, pick: (layer: Layer) => Readable<T> | undefined, empty: T): Observable<T> {
  const out = new Observable<T>(empty);
  let unfollow: (() => void) | null = null;
  legacy.activeReadModel.subscribe((layer) => {
    unfollow?.();
    unfollow = null;
    const source = layer === null ? undefined : pick(layer);
    if (source === undefined) return out.set(empty);
    unfollow = source.subscribe((v) => out.set(v));
  });
  return out;
}

/** An observable derived from others, recomputed whenever one of them changes. */
function derive<T>(sources: readonly Readable<unknown>[], compute: () => T): Observable<T> {
  const out = new Observable<T>(compute());
  for (const s of sources) s.subscribe(() => out.set(compute()));
  return out;
}

/** A list's documents as validated records beside their ids; one that fails its schema is left out. */
export function validatedList<T>(list: Readable<readonly ReadDoc[]>, name: CollectionName, parse?: (doc: ReadDoc) => T): Observable<readonly T[]> {
  const one =
    parse ??
    ((d: ReadDoc) => {
      const { _id, _rev: _r, db_name: _n, db_seq: _s, ...own } = d as Record<string, unknown> & { _id: string };
      return { ...validateDocument(name, own, "new"), _id } as T;
    });
  const out = new Observable<readonly T[]>([]);
  list.subscribe((docs) =>
    out.set(
      docs.flatMap((d) => {
        try {
          return [one(d)];
        } catch {
          return [];
        }
      }),
    ),
  );
  return out;
}

/** The collections of the view, by the names the screens use and the collections they hold. */
const COLLECTIONS = {
  tables: "tables",
  floors: "floors",
  menuOrders: "orders",
  menuPaymentIntents: "menu_payment_intents",
  staffNotifications: "menu_staff_notifications",
  kitchenTickets: "kitchen_tickets",
  kitchenEvents: "kitchen_events",
  categories: "categories",
  subCategories: "sub_cats",
  products: "products",
  users: "users",
  userGroups: "users_group",
  recipes: "recipes",
  stocks: "stocks",
  stockCategories: "stocks_cat",
  customers: "customers",
  cashboxCategories: "cashbox_categories",
  cashbox: "cashbox",
  endDays: "endday",
} as const;
type CollectionLists = { readonly [K in keyof typeof COLLECTIONS]: Observable<readonly ReadDoc[]> };

export interface ReadModelUi extends CollectionLists {
  checkProjections: Observable<readonly CheckProjection[]>;
  checkConsistencyIssues: Observable<readonly unknown[]>;
  openCheckIdsByTable: Observable<ReadonlyMap<string, ReadonlySet<string>>>;
  projectionsByBusinessDay: Observable<ReadonlyMap<string, ReadonlySet<string>>>;
  tableOccupancyChangedAt: Observable<ReadonlyMap<string, number>>;
  marketplaceOrders: Observable<readonly MarketplaceOrder[]>;
  businessDayState: Observable<BusinessDayState>;
  /** Open checks that may be worked on in the open business day. */
  workableOpenChecks: Observable<readonly CheckProjection[]>;
  /** The open business day's projections; empty while no day is open. */
  todaysProjections: Observable<readonly CheckProjection[]>;
  checkProjectionById(checkId: string): CheckProjection | null;
  waitForCheckProjection(checkId: string, timeoutMs?: number): Promise<CheckProjection | null>;
  /** Any collection of the read model by its stored name, followed once however many readers ask. */
  collection(name: string): Observable<readonly ReadDoc[]>;
}

const views = new WeakMap<Legacy, ReadModelUi>();

/** The one view of this data layer's read model: built on first use, then shared by every reader. */
export function buildReadModelUi(legacy: Legacy): ReadModelUi {
  const known = views.get(legacy);
  if (known !== undefined) return known;
  const view = makeReadModelUi(legacy);
  views.set(legacy, view);
  return view;
}

function makeReadModelUi(legacy: Legacy): ReadModelUi {
  const followed = new Map<string, Observable<readonly ReadDoc[]>>();
  const collection = (name: string) => {
    let list = followed.get(name);
    if (list === undefined) {
      list = followLayer<readonly ReadDoc[]>(legacy, (l) => l.cache(name), NO_DOCS);
      followed.set(name, list);
    }
    return list;
  };
  const lists = Object.fromEntries(Object.entries(COLLECTIONS).map(([key, name]) => [key, collection(name)])) as unknown as CollectionLists;
  const checkProjections = followLayer<readonly CheckProjection[]>(legacy, (l) => l.checkProjections(), []);
  const businessDayState = followLayer<BusinessDayState>(legacy, (l) => l.businessDayState(), emptyBusinessDayState());
  const openDayId = () => openDayIdOf(businessDayState.get());
  return {
    ...lists,
    checkProjections,
    checkConsistencyIssues: followLayer<readonly unknown[]>(legacy, (l) => l.checkConsistencyIssues(), []),
    openCheckIdsByTable: followLayer(legacy, (l) => l.openCheckIdsByTable(), new Map<string, ReadonlySet<string>>()),
    projectionsByBusinessDay: followLayer(legacy, (l) => l.projectionsByBusinessDay(), new Map<string, ReadonlySet<string>>()),
    tableOccupancyChangedAt: followLayer(legacy, (l) => l.tableOccupancyChangedAt(), new Map<string, number>()),
    marketplaceOrders: followLayer<readonly MarketplaceOrder[]>(legacy, (l) => l.marketplaceOrders(), []),
    businessDayState,
    workableOpenChecks: derive<readonly CheckProjection[]>([checkProjections, businessDayState], () => checkProjections.get().filter((c) => isWorkableOpenCheck(c, businessDayState.get()))),
    todaysProjections: derive<readonly CheckProjection[]>([checkProjections, businessDayState], () => {
      const id = openDayId();
      return id === null ? [] : checkProjections.get().filter((p) => p.businessDayId === id);
    }),
    checkProjectionById: (id) => legacy.readModelLayer?.checkProjectionById(id) ?? null,
    waitForCheckProjection: (id, timeoutMs) => legacy.readModelLayer?.waitForCheckProjection(id, timeoutMs) ?? Promise.resolve(null),
    collection,
  };
}
