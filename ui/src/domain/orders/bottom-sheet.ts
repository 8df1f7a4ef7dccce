// The narrow screens' bottom sheet: where a drag of its peek bar leaves it, and when a tap toggles it.
export type SheetState = "collapsed" | "mid" | "expanded";

export const SHEET = { dragStartPx: 5, flingPxPerMs: 0.35, expandedAbove: 0.55, midAbove: 0.25, tapQuietMs: 350 } as const;

/** A drag begins only after the finger has moved this far. */
export const dragStarted = (movedPx: number) => Math.abs(movedPx) > SHEET.dragStartPx;

/** The sheet's height while dragged: it follows the finger, never below the peek bar. */
export const dragHeight = (startHeight: number, movedUpPx: number, barHeight: number, windowHeight: number) =>
  Math.min(windowHeight, Math.max(barHeight, startHeight + movedUpPx));

/** Where the sheet settles: a fast fling wins, else the height as a share of the window. `upSpeed` is px/ms, up positive. */
export function settle(o: { heightPx: number; windowPx: number; upSpeed: number }): SheetState {
  if (o.upSpeed > SHEET.flingPxPerMs) return "expanded";
  if (-o.upSpeed > SHEET.flingPxPerMs) return "collapsed";
  const share = o.windowPx > 0 ? o.heightPx / o.windowPx : 0;
  return share > SHEET.expandedAbove ? "expanded" : share > SHEET.midAbove ? "mid" : "collapsed";
}

/** A tap toggles collapsed ↔ expanded, unless it comes right after a drag. */
export function tapped(state: SheetState, o: { nowMs: number; lastDragEndMs: number | null }): SheetState {
  if (o.lastDragEndMs !== null && o.nowMs - o.lastDragEndMs <= SHEET.tapQuietMs) return state;
  return state === "expanded" ? "collapsed" : "expanded";
}
