// What the desktop shell puts on the page before any script runs, and the runtime kind read from it once.

export interface ShellEvent {
  event: string;
  id: number;
  payload: unknown;
}

export interface ShellIpc {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (event: ShellEvent) => void): Promise<() => void>;
  call(facility: string, operation: string, args?: Record<string, unknown>): Promise<unknown>;
}

export type RuntimeKind = "shell" | "web";

interface ShellGlobals {
  __TEZGARO_SHELL__?: unknown;
  __TEZGARO_IPC__?: unknown;
}

function isIpc(value: unknown): value is ShellIpc {
  const v = value as Partial<ShellIpc> | null | undefined;
  return typeof v?.invoke === "function" && typeof v.listen === "function" && typeof v.call === "function";
}

/** The shell's interface when the page runs in its web view, else null. */
export function shellIpcOf(globals: object): ShellIpc | null {
  const g = globals as ShellGlobals;
  return g.__TEZGARO_SHELL__ === true && isIpc(g.__TEZGARO_IPC__) ? g.__TEZGARO_IPC__ : null;
}

export function runtimeKindOf(globals: object): RuntimeKind {
  return shellIpcOf(globals) ? "shell" : "web";
}
