// The read model's view (`readModelUi`) as the screens that read it live take it: the open business day's check
// projections and the master documents they name, each following the active read model as it is replaced.
import type { NamedDoc, ReportsReadModel, TableDoc } from "../controllers/reports";
import type { CheckProjection } from "../domain/check/projection-types";
import { validateDocument, type CollectionName } from "../domain/documents/registry";
import { Observable } from "../shared/observable";
import type { Composition } from "./composition-root";
import { followCollection } from "./follow-collection";

type Legacy = Composition["services"]["legacy"];

/** A collection's documents as validated records beside their ids; one that fails its schema is left out. */
const docs = <T>(legacy: Legacy, name: CollectionName) =>
  followCollection<T>(legacy, name, (d) => {
    const { _id, _rev: _r, db_name: _n, db_seq: _s, ...own } = d as Record<string, unknown> & { _id: string };
    return { ...validateDocument(name, own, "new"), _id } as T;
  });

/** The open day's projections: none while no business day is open. */
function todaysProjections(legacy: Legacy): Observable<readonly CheckProjection[]> {
  const out = new Observable<readonly CheckProjection[]>([]);
  let unfollow: (() => void)[] = [];
  legacy.activeReadModel.subscribe((layer) => {
    for (const u of unfollow.splice(0)) u();
    if (layer === null) return out.set([]);
    const push = () => {
      const day = layer.businessDayState().get();
      const id = day.status === "open" ? day.currentBusinessDayId : null;
      out.set(id === null ? [] : layer.checkProjections().get().filter((p) => p.businessDayId === id));
    };
    unfollow = [layer.checkProjections().subscribe(push), layer.businessDayState().subscribe(push)];
  });
  return out;
}

export function buildReadModelUi(legacy: Legacy): ReportsReadModel {
  return {
    todaysProjections: todaysProjections(legacy),
    tables: docs<TableDoc>(legacy, "tables"),
    floors: docs<NamedDoc>(legacy, "floors"),
    categories: docs<NamedDoc>(legacy, "categories"),
    products: docs<NamedDoc>(legacy, "products"),
  };
}
