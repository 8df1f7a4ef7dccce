// The floor plan's geometry: one band per floor, overlaps pushed apart, and a scale that fits the viewport but
// never shrinks a table below the touch floor.
import { isSystemTableName } from "../../services/tables";
import { ALL_FLOORS, byTableName, type ViewFloor, type ViewTable } from "./table-views";

export interface PlanItem {
  tableId: string;
  left: number;
  top: number;
  width: number;
  height: number;
}
export interface PlanBand {
  floorId: string;
  floorName: string;
  headerTop: number;
  tableCount: number;
  items: PlanItem[];
}
export interface PlanLayout {
  bands: PlanBand[];
  scale: number;
  scaled: boolean;
}
interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

export const DEFAULT_RECT: Rect = { x: 50, y: 50, width: 100, height: 75 };
export const TOUCH_FLOOR = 44;
const STEP = 12;
const MAX_DISTANCE = 480;
const GAP = 4;
const MARGIN = 10;
const HEADER = 42;
const BAND_GAP = 40;
// right, down, down-right, up-right, down-left, left, up, up-left
const DIRECTIONS: readonly [number, number][] = [[1, 0], [0, 1], [1, 1], [1, -1], [-1, 1], [-1, 0], [0, -1], [-1, -1]];

const overlapX = (a: Rect, b: Rect) => Math.min(a.x + a.width, b.x + b.width) - Math.max(a.x, b.x);
const overlapY = (a: Rect, b: Rect) => Math.min(a.y + a.height, b.y + b.height) - Math.max(a.y, b.y);
const overlaps = (a: Rect, b: Rect) => overlapX(a, b) > 0 && overlapY(a, b) > 0;
const keepsGap = (a: Rect, b: Rect) => overlapX(a, b) <= -GAP || overlapY(a, b) <= -GAP;

/** Each rectangle that overlaps an earlier one moves by the first offset that frees it with a gap. */
export function resolveOverlaps(rects: readonly Rect[]): Rect[] {
  const out: Rect[] = [];
  rects.forEach((r, i) => {
    if (!out.some((o) => overlaps(r, o))) {
      out.push(r);
      return;
    }
    const others = (c: Rect) => [...out, ...rects.slice(i + 1)].every((o) => keepsGap(c, o));
    for (let d = STEP; d <= MAX_DISTANCE; d += STEP) {
      for (const [dx, dy] of DIRECTIONS) {
        const c = { ...r, x: r.x + dx * d, y: r.y + dy * d };
        if (c.x >= 0 && c.y >= 0 && others(c)) {
          out.push(c);
          return;
        }
      }
    }
    out.push(r);
  });
  return out;
}

const rectOf = (t: ViewTable): Rect => t.position ?? DEFAULT_RECT;
const bottomOf = (t: ViewTable) => (t.position ? t.position.y + t.position.height : 0);

export function planLayout(
  tables: readonly ViewTable[],
  floors: readonly ViewFloor[],
  floorId: string,
  viewportWidth: number | null,
  touchFloor = TOUCH_FLOOR,
): PlanLayout {
  const drawn = tables.filter((t) => !isSystemTableName(t.name)).sort(byTableName);
  let floorIds: string[];
  if (floorId === ALL_FLOORS) {
    const order = [...new Set(drawn.map((t) => t.floor_id))];
    const deepest = (id: string) => Math.max(0, ...drawn.filter((t) => t.floor_id === id).map(bottomOf));
    floorIds = order.map((id, i) => ({ id, i, d: deepest(id) })).sort((a, b) => a.d - b.d || a.i - b.i).map((x) => x.id);
  } else {
    floorIds = [floorId];
  }
  const width = viewportWidth ?? Infinity;
  const prepared = floorIds.flatMap((id) => {
    const own = drawn.filter((t) => t.floor_id === id);
    if (own.length === 0) return [];
    const rects = resolveOverlaps(own.map(rectOf));
    const minX = Math.min(...rects.map((r) => r.x));
    const maxX = Math.max(...rects.map((r) => r.x + r.width));
    const minY = Math.min(...rects.map((r) => r.y));
    const maxY = Math.max(...rects.map((r) => r.y + r.height));
    const originX = maxX + MARGIN <= width ? 0 : Math.max(0, minX - MARGIN);
    const name = floors.find((f) => f._id === id)?.name ?? id;
    return [{ id, name, own, rects, minX, maxX, minY, maxY, originX }];
  });
  if (prepared.length === 0) return { bands: [], scale: 1, scaled: false };
  const needed = Math.max(0, ...prepared.map((f) => f.maxX - f.originX + MARGIN));
  const smallest = Math.min(...prepared.flatMap((f) => f.rects.map((r) => Math.min(r.width, r.height))));
  const floorScale = Math.min(1, touchFloor / smallest);
  const scale = viewportWidth !== null && needed > viewportWidth ? Math.min(1, Math.max(floorScale, viewportWidth / needed)) : 1;
  const bands: PlanBand[] = [];
  let d = 0;
  for (const f of prepared) {
    const r = d - f.minY * scale;
    bands.push({
      floorId: f.id,
      floorName: f.name,
      headerTop: r + f.minY * scale,
      tableCount: f.own.length,
      items: f.rects.map((rect, i) => ({
        tableId: f.own[i]!._id,
        left: (rect.x - f.originX) * scale,
        top: rect.y * scale + r + HEADER,
        width: rect.width * scale,
        height: rect.height * scale,
      })),
    });
    d = r + f.maxY * scale + HEADER + BAND_GAP;
  }
  return { bands, scale, scaled: scale < 1 };
}
