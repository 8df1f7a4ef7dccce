// The areas and tables settings controller: the records without the system area and tables, each change through
// the floor and table services, reported as a note.
import { SYSTEM_FLOOR_NAME, isSystemTableName, type FloorInput, type Floors, type TableInput, type TablesCrud } from "../../services/tables";
import { Observable, type Readable } from "../../shared/observable";
import { reported, type LiveRecord, type NoticeDeps } from "./notice";

export const SEATING_TEXTS = {
  floorAdded: (n: string) => `Bölüm eklendi: ${n}.`,
  floorSaved: (n: string) => `Bölüm güncellendi: ${n}.`,
  floorRemoved: "Bölüm silindi.",
  tableAdded: (n: string) => `Masa eklendi: ${n}.`,
  tableSaved: (n: string) => `Masa güncellendi: ${n}.`,
  tableRemoved: "Masa silindi.",
} as const;

export interface FloorsAndTablesDeps extends NoticeDeps {
  floors: Readable<readonly LiveRecord<"floors">[]>;
  tables: Readable<readonly LiveRecord<"tables">[]>;
  floorService: Pick<Floors, "add" | "update" | "remove">;
  tableService: Pick<TablesCrud, "add" | "update" | "remove">;
}

/** A readable of the source's items that pass the filter, kept while anyone follows the source. */
function filtered<T>(source: Readable<readonly T[]>, keep: (item: T) => boolean): Readable<readonly T[]> {
  const out = new Observable<readonly T[]>(source.get().filter(keep));
  source.subscribe((items) => out.set(items.filter(keep)));
  return out;
}

export class FloorsAndTablesUi {
  readonly floors: Readable<readonly LiveRecord<"floors">[]>;
  readonly tables: Readable<readonly LiveRecord<"tables">[]>;

  constructor(private readonly d: FloorsAndTablesDeps) {
    this.floors = filtered(d.floors, (f) => f.name !== SYSTEM_FLOOR_NAME);
    this.tables = filtered(d.tables, (t) => !isSystemTableName(t.name));
  }

  addFloor(f: FloorInput) {
    return reported(this.d, () => this.d.floorService.add(f), SEATING_TEXTS.floorAdded(f.name), "Bölüm eklenemedi");
  }

  saveFloor(id: string, f: FloorInput) {
    return reported(this.d, () => this.d.floorService.update(id, f), SEATING_TEXTS.floorSaved(f.name), "Bölüm güncellenemedi");
  }

  removeFloor(id: string) {
    return reported(this.d, () => this.d.floorService.remove(id), SEATING_TEXTS.floorRemoved, "Bölüm silinemedi");
  }

  addTable(t: TableInput) {
    return reported(this.d, () => this.d.tableService.add(t), SEATING_TEXTS.tableAdded(t.name), "Masa eklenemedi");
  }

  saveTable(id: string, t: TableInput) {
    return reported(this.d, () => this.d.tableService.update(id, t), SEATING_TEXTS.tableSaved(t.name), "Masa güncellenemedi");
  }

  removeTable(id: string) {
    return reported(this.d, () => this.d.tableService.remove(id), SEATING_TEXTS.tableRemoved, "Masa silinemedi");
  }
}
