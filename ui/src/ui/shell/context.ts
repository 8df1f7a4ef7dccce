// The root's context: the shell UI, given once by the root and read by every part of the frame.
import { getContext, setContext } from "svelte";
import { SHELL_UI_MISSING, shellUiFor, type ControllerArea, type ShellUi } from "../../controllers/shell";

/** Exported for the components' tests, which give the context themselves. */
export const SHELL_UI_KEY = Symbol("shell-ui");

export function provideShellUi(value: ShellUi): void {
  setContext(SHELL_UI_KEY, value);
}

export function useShellUi(...areas: ControllerArea[]) {
  return shellUiFor(getContext<ShellUi | undefined>(SHELL_UI_KEY), ...areas);
}

/** The whole shell UI, for the root's own frame. */
export function useFrame(): ShellUi {
  const v = getContext<ShellUi | undefined>(SHELL_UI_KEY);
  if (v === undefined) throw new Error(SHELL_UI_MISSING);
  return v;
}
