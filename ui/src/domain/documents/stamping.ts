import { collectionType } from "./registry";

export interface StampContext {
  now: string;
  deviceId: string;
  tenantId: string;
}

/** The members every new restaurant document gets before its first write. */
export function stampNewDocument<T extends Record<string, unknown>>(collection: string, doc: T, ctx: StampContext) {
  const type = collectionType(collection);
  // The stamp's members win over the given fields, and the given fields over the collection's type.
  return {
    ...(type === null ? {} : { type }),
    ...doc,
    schemaVersion: 1 as const,
    createdAt: ctx.now,
    updatedAt: ctx.now,
    deviceId: ctx.deviceId,
    tenantId: ctx.tenantId,
  };
}

/** Readers of many documents keep the valid ones and name each skipped one in the log. */
export function keepValid<T>(
  reader: string,
  docs: readonly unknown[],
  validate: (doc: unknown) => T,
  log: (line: string) => void,
): T[] {
  const out: T[] = [];
  for (const doc of docs) {
    try {
      out.push(validate(doc));
    } catch (e) {
      log(`[LegacyDataService.${reader}] belge atlandı: ${e instanceof Error ? e.message : String(e)}`);
    }
  }
  return out;
}
