// The system floor and its two tables for sales away from a table, made once on the primary register.
import type { Floors, TablesCrud } from "./seating";
import { SYSTEM_FLOOR_NAME, SYSTEM_TABLES, TABLE_TEXTS } from "./texts";

export async function ensureSystemTables(floors: Floors, tables: TablesCrud): Promise<void> {
  const [allFloors, allTables] = await Promise.all([floors.list(), tables.list()]);
  let floorId = allFloors.find((f) => f.name === SYSTEM_FLOOR_NAME)?._id;
  if (floorId === undefined) {
    const added = await floors.add({ name: SYSTEM_FLOOR_NAME, description: TABLE_TEXTS.systemFloorDescription, cigarate: false, vip: false });
    floorId = added?._id;
  }
  if (floorId === undefined) throw new Error(TABLE_TEXTS.floorAddFailed);
  for (const name of [SYSTEM_TABLES.FAST_SALE, SYSTEM_TABLES.TAKEAWAY]) {
    if (allTables.some((t) => t.name === name && t.floor_id === floorId)) continue;
    await tables.add({ name, floor_id: String(floorId), capacity: 0, description: TABLE_TEXTS.systemTableDescription });
  }
}
