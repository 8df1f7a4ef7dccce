// What the reports screen reads, over the active read model: the counter reports and the cashbox from their
// collections, the day's projections, the menu, table and stock documents, and the check reopen.
//
// The counter reports' own controller and the check-reopen controller belong to their issues; until they are in
// the registry this seam (`reportsScreenSource`) reads the same documents and calls the same check command.
import type { ReportsSource, CounterReport, ActivityReport, CashboxEntry, LogRow, NamedDoc, StockCard, TableDoc } from "../controllers/reports";
import type { CheckProjection } from "../domain/check/projection-types";
import { Observable, type Readable } from "../shared/observable";
import { log } from "../infrastructure/log/log";
import { platformRuntime } from "../infrastructure/runtime";
import type { Composition } from "./composition-root";

type Legacy = Composition["services"]["legacy"];
type Layer = NonNullable<Legacy["readModelLayer"]>;

/** A value derived from the active read model, following the layer as it is replaced. */
function follow<T>(legacy: Legacy, empty: T, read: (layer: Layer, publish: (v: T) => void) => (() => void)[]): Readable<T> {
  const out = new Observable<T>(empty);
  let unfollow: (() => void)[] = [];
  legacy.activeReadModel.subscribe((layer) => {
    for (const u of unfollow.splice(0)) u();
    if (layer === null) return out.set(empty);
    unfollow = read(layer, (v) => out.set(v));
  });
  return out;
}

const docsOf = <T>(legacy: Legacy, name: string, keep: (d: Record<string, unknown>) => boolean = () => true): Readable<readonly T[]> =>
  follow<readonly T[]>(legacy, [], (layer, publish) => {
    const cache = layer.cache(name);
    return cache === undefined ? [] : [cache.subscribe((docs) => publish((docs as unknown as Record<string, unknown>[]).filter(keep) as unknown as T[]))];
  });

const time = (v: unknown): number => (typeof v === "number" ? v : typeof v === "string" ? Date.parse(v) || 0 : 0);

export interface ReportsSourceDeps {
  legacy: Legacy;
  checkReopen: Composition["services"]["checkReopen"];
  deviceId: string;
  /** The signed-in staff member who reopens and approves. */
  actor: () => { id: string; name: string } | null;
}

export function reportsScreenSource(d: ReportsSourceDeps): ReportsSource {
  const legacy = d.legacy;
  const reports = (subject: string) => docsOf<CounterReport>(legacy, "reports", (r) => r.type === subject);
  const activity = docsOf<ActivityReport & { _id: string }>(legacy, "reports", (r) => r.type === "Activity");
  const activityReport = new Observable<ActivityReport | null>(null);
  activity.subscribe((list) => activityReport.set(list[0] ?? null));
  const cashboxAll = docsOf<CashboxEntry>(legacy, "cashbox");
  const cashboxEntries = new Observable<readonly CashboxEntry[]>([]);
  cashboxAll.subscribe((list) => cashboxEntries.set([...list].sort((a, b) => time(b.timestamp) - time(a.timestamp))));
  // The day's projections: none while no business day is open.
  const todaysProjections = follow<readonly CheckProjection[]>(legacy, [], (layer, publish) => {
    const push = () => {
      const day = layer.businessDayState().get();
      const id = day.status === "open" ? day.currentBusinessDayId : null;
      publish(id === null ? [] : layer.checkProjections().get().filter((p) => p.businessDayId === id));
    };
    return [layer.checkProjections().subscribe(push), layer.businessDayState().subscribe(push)];
  });
  // The narrated event log belongs to the reports controller; the screen shows its lists empty until then.
  const recentCheckEvents = new Observable<readonly LogRow[]>([]);
  return {
    storeReports: reports("Store"),
    productReports: reports("Product"),
    tableReports: reports("Table"),
    userReports: reports("User"),
    activityReport,
    recentCheckEvents,
    cashboxEntries,
    todaysProjections,
    tables: docsOf<TableDoc>(legacy, "tables"),
    floors: docsOf<NamedDoc>(legacy, "floors"),
    categories: docsOf<NamedDoc>(legacy, "categories"),
    products: docsOf<NamedDoc>(legacy, "products"),
    stockCategories: docsOf<NamedDoc>(legacy, "stocks_cat"),
    stockItems: docsOf<StockCard>(legacy, "stocks"),
    cashboxCategories: docsOf<NamedDoc>(legacy, "cashbox_categories"),
    // The caches are live; nothing more to load.
    load: async () => undefined,
    async reopenCheck(checkId, reason) {
      const layer = legacy.readModelLayer;
      const projection = layer?.checkProjectionById(checkId) ?? null;
      if (projection === null) return { ok: false, message: "Hesap artık bulunamıyor — yeniden açma iptal edildi." };
      const actor = d.actor();
      const others = layer?.openCheckIdsByTable().get().get(projection.tableId ?? "") ?? new Set<string>();
      const text = await d.checkReopen.reopenCheck({
        checkId,
        projection,
        tableHasOtherOpenCheck: [...others].some((id) => id !== checkId),
        terminalId: d.deviceId,
        actorId: actor?.id ?? d.deviceId,
        approvedBy: actor?.name ?? d.deviceId,
        reason,
        attemptId: platformRuntime().ids.uuid(),
      });
      const ok = text.endsWith(" yeniden açıldı.");
      return ok ? { ok } : { ok, message: text };
    },
    logFailure: (text, detail) => log.warn(text, detail),
  };
}
