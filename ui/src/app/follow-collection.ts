// A collection of the active read model as the screens follow it: a validated view of the read model's one list
// of that collection (`readModelUi`), so that every reader sees the same documents.
import type { Observable } from "../shared/observable";
import type { CollectionName } from "../domain/documents/registry";
import type { Composition } from "./composition-root";
import { buildReadModelUi, validatedList } from "./read-model-ui";

/** A collection of the active read model as validated documents; empty while no read model is active. */
export function followCollection<T>(
  legacy: Composition["services"]["legacy"],
  name: string,
  parse: (doc: { _id: string }) => T,
): Observable<readonly T[]> {
  return validatedList(buildReadModelUi(legacy).collection(name), name as CollectionName, parse);
}
