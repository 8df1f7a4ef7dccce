// What the table views show of the seating and the open checks: pure functions of the documents and the read
// model's maps, so that the card grid and the plan agree and are tested without a page.
import type { CheckProjection } from "../../domain/check/projection-types";
import { formatKurus } from "../../domain/money/amounts";
import { isSystemTableName, SYSTEM_FLOOR_NAME, SYSTEM_TABLES, TABLE_STATUS, type SystemTableKey } from "../../services/tables";

export interface ViewFloor {
  _id: string;
  name: string;
}
export interface ViewTable {
  _id: string;
  name: string;
  floor_id: string;
  capacity: number;
  status: number;
  position?: { x: number; y: number; width: number; height: number } | undefined;
}
export interface OccupancyMaps {
  openCheckIdsByTable: ReadonlyMap<string, ReadonlySet<string>>;
  checkProjectionById: (checkId: string) => CheckProjection | null;
  tableOccupancyChangedAt: ReadonlyMap<string, number>;
}
export interface TableCardState {
  classes: string;
  printed: boolean;
}

export const ALL_FLOORS = "All";

export const visibleFloors = <F extends ViewFloor>(floors: readonly F[]): F[] => floors.filter((f) => f.name !== SYSTEM_FLOOR_NAME);

function turkishLower(text: string): string {
  try {
    return text.toLocaleLowerCase("tr-TR");
  } catch {
    return text.toLowerCase();
  }
}

const collator = new Intl.Collator("tr-TR", { numeric: true, sensitivity: "base" });
export const byTableName = (a: { name: string }, b: { name: string }) => collator.compare(a.name, b.name);

export function filterTables<T extends ViewTable>(tables: readonly T[], floorId: string, search: string): T[] {
  const needle = turkishLower(search.trim());
  return tables
    .filter((t) => !isSystemTableName(t.name))
    .filter((t) => floorId === ALL_FLOORS || t.floor_id === floorId)
    .filter((t) => needle === "" || turkishLower(t.name).includes(needle))
    .sort(byTableName);
}

export function pickSystemTable<T extends ViewTable>(tables: readonly T[], key: SystemTableKey, hasOpenCheck: (id: string) => boolean): T | null {
  const named = tables.filter((t) => t.name === SYSTEM_TABLES[key]);
  return named.find((t) => !hasOpenCheck(t._id)) ?? named[0] ?? null;
}

export const fastSaleTable = <T extends ViewTable>(tables: readonly T[]): T | null => tables.find((t) => t.name === SYSTEM_TABLES.FAST_SALE) ?? null;

export const tableOccupied = (m: OccupancyMaps, tableId: string) => (m.openCheckIdsByTable.get(tableId)?.size ?? 0) > 0;

function openChecks(m: OccupancyMaps, tableId: string): CheckProjection[] {
  return [...(m.openCheckIdsByTable.get(tableId) ?? [])].flatMap((id) => m.checkProjectionById(id) ?? []);
}

export const tableOpenTotal = (m: OccupancyMaps, tableId: string) => openChecks(m, tableId).reduce((s, p) => s + p.remainingKurus, 0);

/** The open total as money text, none when nothing remains to pay. */
export function openTotalText(m: OccupancyMaps, tableId: string): string | null {
  const total = tableOpenTotal(m, tableId);
  return total > 0 ? formatKurus(total) : null;
}

export function tableLastActivity(m: OccupancyMaps, tableId: string): number | null {
  const changed = m.tableOccupancyChangedAt.get(tableId);
  if (changed !== undefined) return changed;
  const first = openChecks(m, tableId)[0];
  return first?.lastEventAt ? Date.parse(first.lastEventAt) : null;
}

export function relativeTime(at: number | null, nowMs: number): string {
  if (at === null) return "Az önce";
  const minutes = Math.floor((nowMs - at) / 60_000);
  if (minutes < 1) return "Az önce";
  if (minutes < 60) return `${minutes} dk önce`;
  return `${Math.floor(minutes / 60)} saat önce`;
}

export function tableCardState(table: Pick<ViewTable, "status">, occupied: boolean, recentlyChanged: boolean): TableCardState {
  if (table.status === TABLE_STATUS.WILL_READY) return { classes: "table-card--printed animated heartBeat", printed: true };
  const base = occupied ? "table-card--occupied" : "table-card--free";
  return { classes: recentlyChanged ? `${base} animated pulse` : base, printed: false };
}
