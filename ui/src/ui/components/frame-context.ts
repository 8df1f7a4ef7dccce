// The frame's contexts: the root's shell UI, and one typed context per area that the root gives from it. A part
// of the interface reads its area's controllers from its context, never the whole frame.
import { getContext, hasContext, setContext } from "svelte";
import { CONTROLLER_AREAS, SHELL_UI_MISSING, shellUiFor, type AreaUi, type ControllerArea, type ShellUi } from "../../controllers/shell";

/**
 * A typed context with its key in the open: the components' tests hand a context in by its key, which
 * `createContext` keeps to itself.
 */
export interface TypedContext<T> {
  readonly key: symbol;
  get(): T;
  set(value: T): T;
}
function typedContext<T>(name: string): TypedContext<T> {
  const key = Symbol(name);
  return {
    key,
    get: () => {
      if (!hasContext(key)) throw new Error(SHELL_UI_MISSING);
      return getContext<T>(key);
    },
    set: (value) => setContext(key, value),
  };
}

/** The root's own context: the whole shell UI, given by the page's mount. */
export const FRAME_CONTEXT = typedContext<ShellUi>("shell-ui");
export const AREA_CONTEXTS: { readonly [A in ControllerArea]: TypedContext<AreaUi<A>> } = {
  navbar: typedContext("navbar"),
  orders: typedContext("orders"),
  reports: typedContext("reports"),
  settings: typedContext("settings"),
};

/** The root gives each area its controllers. */
export function provideAreas(all: ShellUi): void {
  for (const area of Object.keys(CONTROLLER_AREAS) as ControllerArea[]) provideArea(all, area);
}
function provideArea<A extends ControllerArea>(all: ShellUi, area: A): void {
  (AREA_CONTEXTS[area] as TypedContext<AreaUi<A>>).set(shellUiFor(all, area));
}

export const useFrame = (): ShellUi => FRAME_CONTEXT.get();
export const useNavbar = () => AREA_CONTEXTS.navbar.get();
export const useOrders = () => AREA_CONTEXTS.orders.get();
export const useReports = () => AREA_CONTEXTS.reports.get();
export const useSettings = () => AREA_CONTEXTS.settings.get();
