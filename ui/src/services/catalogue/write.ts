// What every catalogue writer shares: a write that failed on either store raises the writer's own text, and an
// edit merges over the record the form was made from, so a field the user left alone keeps a change made
// meanwhile on another register.
import type { GatewayResult, LegacyDataService } from "../../data/gateway";
import { UserFacingError } from "../../shared/error-kinds";

export type CatalogueGateway = Pick<LegacyDataService, "getAllData" | "getAllBy" | "getData" | "addData" | "changeData" | "removeData">;

/** A refusal before any write: its text is shown as it stands. */
export class CatalogueRefusalError extends UserFacingError {
  override name = "CatalogueRefusalError";
}

export async function writeOrFail<T>(run: () => Promise<GatewayResult<T>>, failure: string): Promise<T | null> {
  let r: GatewayResult<T>;
  try {
    r = await run();
  } catch (e) {
    throw new Error(failure, { cause: e });
  }
  if (!r.masterWrite.ok || !r.localWrite.ok) throw new Error(failure, { cause: r });
  return r.doc;
}

const same = (a: unknown, b: unknown) => JSON.stringify(a) === JSON.stringify(b);

/**
 * The fields to write over `current`: each field the user changed from `base`, and each field whose stored value
 * is still the base's. A field changed on another register and left alone here keeps the stored value.
 */
export function mergeOverBase<F extends Record<string, unknown>>(current: Record<string, unknown>, fields: F, base: Partial<F> | null | undefined): F {
  if (base === null || base === undefined) return fields;
  const out: Record<string, unknown> = { ...fields };
  for (const key of Object.keys(fields)) {
    if (!Object.hasOwn(base, key)) continue;
    const typed = same(fields[key], base[key]);
    if (typed && Object.hasOwn(current, key) && !same(current[key], base[key])) out[key] = current[key];
  }
  return out as F;
}

/** An edit of some members of a stored record, merged over the record the form was made from. */
export function changeFields(gateway: CatalogueGateway, collection: Parameters<CatalogueGateway["changeData"]>[0], id: string, fields: Record<string, unknown>, base?: Record<string, unknown> | null) {
  return gateway.changeData(collection, id, (current) => ({ ...current, ...mergeOverBase(current, fields, base) }));
}

export const turkishLower = (s: string) => s.toLocaleLowerCase("tr-TR");
