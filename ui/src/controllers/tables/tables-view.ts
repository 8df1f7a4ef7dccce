// The table views' controller: the card grid's cards and the floor plan over the read model's tables, floors and
// open checks. A card pulses once per occupancy change: the change is acknowledged when its animation ends.
import { Observable, type Readable } from "../../shared/observable";
import { planLayout, type PlanLayout } from "./plan-layout";
import {
  ALL_FLOORS,
  filterTables,
  openTotalText,
  relativeTime,
  tableCardState,
  tableLastActivity,
  tableOccupied,
  visibleFloors,
  type OccupancyMaps,
  type TableCardState,
  type ViewFloor,
  type ViewTable,
} from "./table-views";

export const TABLE_VIEW_TEXTS = {
  grid: "Masalar",
  plan: "Kroki",
  noMatch: "Aramayla eşleşen masa yok",
  noTables: "Henüz senkronize edilmiş masa yok",
  allFloors: "Tümü",
  allTables: "Tüm Masalar",
  search: "Masa Ara...",
  tableCount: (n: number) => `${n} masa`,
} as const;

export interface TableCard {
  tableId: string;
  name: string;
  floorName: string;
  longName: boolean;
  capacity: number;
  occupied: boolean;
  openTotal: string | null;
  lastActivity: string | null;
  state: TableCardState;
}

function sameCard(a: TableCard, b: TableCard): boolean {
  return (Object.keys(b) as (keyof TableCard)[]).every((k) =>
    k === "state" ? a.state.classes === b.state.classes && a.state.printed === b.state.printed : a[k] === b[k],
  );
}

export interface TablesViewDeps {
  tables: Readable<readonly ViewTable[]>;
  floors: Readable<readonly ViewFloor[]>;
  occupancy: Readable<OccupancyMaps>;
  nowMs: () => number;
  openOrderEntry: (table: ViewTable) => void;
}

export class TablesViewUi {
  readonly floorId = new Observable<string>(ALL_FLOORS);
  readonly search = new Observable("");
  readonly cards = new Observable<readonly TableCard[]>([]);
  readonly emptyText = new Observable<string | null>(null);
  readonly floorTabs = new Observable<readonly ViewFloor[]>([]);
  private readonly shownAt: number;
  private readonly acknowledged = new Map<string, number>();
  /** The cards of the last refresh by table: an unchanged card is handed on as the same object, left alone by the grid. */
  private shownCards = new Map<string, TableCard>();
  private readonly stops: (() => void)[] = [];

  constructor(private readonly d: TablesViewDeps) {
    this.shownAt = d.nowMs();
    const refresh = () => this.refresh();
    for (const r of [d.tables, d.floors, d.occupancy, this.floorId, this.search] as Readable<unknown>[]) this.stops.push(r.subscribe(refresh));
  }

  private recentlyChanged(tableId: string): boolean {
    const changed = this.d.occupancy.get().tableOccupancyChangedAt.get(tableId);
    return changed !== undefined && changed >= this.shownAt && changed !== this.acknowledged.get(tableId);
  }

  refresh(): void {
    const all = this.d.tables.get();
    const floors = this.d.floors.get();
    const maps = this.d.occupancy.get();
    const now = this.d.nowMs();
    const shown = filterTables(all, this.floorId.get(), this.search.get());
    this.floorTabs.set(visibleFloors(floors));
    const floorNames = new Map(floors.map((f) => [f._id, f.name]));
    const cards = shown.map((t) => {
      const occupied = tableOccupied(maps, t._id);
      const card: TableCard = {
        tableId: t._id,
        name: t.name,
        floorName: floorNames.get(t.floor_id) ?? t.floor_id,
        longName: t.name.length >= 7,
        capacity: t.capacity,
        occupied,
        openTotal: occupied ? openTotalText(maps, t._id) : null,
        lastActivity: occupied ? relativeTime(tableLastActivity(maps, t._id), now) : null,
        state: tableCardState(t, occupied, this.recentlyChanged(t._id)),
      };
      const before = this.shownCards.get(t._id);
      return before !== undefined && sameCard(before, card) ? before : card;
    });
    this.shownCards = new Map(cards.map((c) => [c.tableId, c]));
    this.cards.set(cards);
    const visibleCount = filterTables(all, ALL_FLOORS, "").length;
    this.emptyText.set(shown.length > 0 ? null : visibleCount > 0 ? TABLE_VIEW_TEXTS.noMatch : TABLE_VIEW_TEXTS.noTables);
  }

  /** The card's animation ended: its change is seen, so the next refresh shows it still. */
  animationEnded(tableId: string): void {
    const changed = this.d.occupancy.get().tableOccupancyChangedAt.get(tableId);
    if (changed !== undefined) this.acknowledged.set(tableId, changed);
    this.refresh();
  }

  plan(viewportWidth: number | null): PlanLayout {
    return planLayout(this.d.tables.get(), this.d.floors.get(), this.floorId.get(), viewportWidth);
  }

  open(tableId: string): void {
    const table = this.d.tables.get().find((t) => t._id === tableId);
    if (table) this.d.openOrderEntry(table);
  }

  dispose(): void {
    for (const stop of this.stops.splice(0)) stop();
  }
}
