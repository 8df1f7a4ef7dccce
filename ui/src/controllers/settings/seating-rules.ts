// The areas and tables page's rules: forms, defaults and the capacity bound.
import type { LiveRecord } from "./notice";

export const SEATING_PAGE_TEXTS = {
  removeFloor: "Bölümü silmek istediğinize emin misiniz?",
  removeTable: "Masayı silmek istediğinize emin misiniz?",
  deletedFloor: "(silinmiş bölüm)",
  capacity: (n: number) => `${n} Kişilik`,
  noTables: "Bu bölgede henüz masa tanımlanmamış.",
  notEditable: "Henüz düzenlenemiyor",
} as const;

export const CAPACITY = { min: 1, max: 20 } as const;

/** The area's condition ticks in the order shown; only smoking is on the form. */
export const FLOOR_CONDITIONS = [
  { key: "reservation", label: "Rezervasyon" },
  { key: "air", label: "Açık Hava" },
  { key: "cigarate", label: "Sigara" },
  { key: "music", label: "Müzik" },
  { key: "events", label: "Etkinlik" },
] as const;

export interface FloorForm {
  name: string;
  description: string;
  cigarate: boolean;
  vip: boolean;
}
export const newFloorForm = (): FloorForm => ({ name: "", description: "", cigarate: false, vip: false });
export const floorFormOf = (f: LiveRecord<"floors">): FloorForm => ({ name: f.name, description: f.description, cigarate: f.conditions.cigarate, vip: f.special === 1 });

export interface TableForm {
  name: string;
  floor_id: string;
  capacity: number | string;
  description: string;
}
export const newTableForm = (o: { filterFloor: string; floors: readonly { _id: string }[] }): TableForm => ({
  name: "", floor_id: o.filterFloor !== "" ? o.filterFloor : (o.floors[0]?._id ?? ""), capacity: 4, description: "",
});
export const tableFormOf = (t: LiveRecord<"tables">): TableForm => ({ name: t.name, floor_id: t.floor_id, capacity: t.capacity, description: t.description });

/** Whether the table form may be sent: a name, an area, and a whole capacity from 1 to 20. */
export function tableSendable(f: TableForm): boolean {
  const c = Number(f.capacity);
  return f.name.trim() !== "" && f.floor_id !== "" && String(f.capacity).trim() !== "" && Number.isInteger(c) && c >= CAPACITY.min && c <= CAPACITY.max;
}
