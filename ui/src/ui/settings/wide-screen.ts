// The wide-screen test of the settings and reports screens, followed live.
import { Observable, type Readable } from "../../shared/observable";

export const WIDE_SCREEN_QUERY = "(min-width: 992px)";

/** Whether the screen is wide; without `matchMedia` (jsdom) it counts as wide. */
export function wideScreen(): Readable<boolean> & { stop(): void } {
  const query = typeof window.matchMedia === "function" ? window.matchMedia(WIDE_SCREEN_QUERY) : null;
  const out = new Observable(query?.matches ?? true);
  const change = (e: { matches: boolean }) => out.set(e.matches);
  query?.addEventListener("change", change);
  return { subscribe: (run) => out.subscribe(run), get: () => out.get(), stop: () => query?.removeEventListener("change", change) };
}
