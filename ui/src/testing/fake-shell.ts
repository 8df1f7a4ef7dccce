// A stand-in for the shell's page interface: records every call, answers from a script, and lets a test decide
// when a listen completes.
import type { ShellEvent, ShellIpc } from "../infrastructure/bridge/shell-ipc";

export interface Call {
  kind: "invoke" | "call";
  name: string;
  args: Record<string, unknown> | undefined;
}

type Reply = { ok: true; value: unknown } | { ok: false; error: unknown };

export class FakeShell implements ShellIpc {
  readonly calls: Call[] = [];
  readonly replies = new Map<string, Reply>();
  readonly listeners = new Map<string, Set<(e: ShellEvent) => void>>();
  /** When set, listen calls wait until `completeListens` runs. */
  holdListens = false;
  private held: (() => void)[] = [];

  resolve(name: string, value: unknown): this {
    this.replies.set(name, { ok: true, value });
    return this;
  }

  reject(name: string, error: unknown): this {
    this.replies.set(name, { ok: false, error });
    return this;
  }

  private answer(name: string): Promise<unknown> {
    const r = this.replies.get(name);
    if (!r) return Promise.resolve(null);
    return r.ok ? Promise.resolve(r.value) : Promise.reject(r.error);
  }

  invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ kind: "invoke", name: command, args });
    return this.answer(command);
  }

  call(facility: string, operation: string, args?: Record<string, unknown>): Promise<unknown> {
    const name = `${facility}.${operation}`;
    this.calls.push({ kind: "call", name, args });
    return this.answer(name);
  }

  listen(event: string, callback: (e: ShellEvent) => void): Promise<() => void> {
    const register = (): (() => void) => {
      if (!this.listeners.has(event)) this.listeners.set(event, new Set());
      this.listeners.get(event)!.add(callback);
      return () => void this.listeners.get(event)?.delete(callback);
    };
    if (!this.holdListens) return Promise.resolve(register());
    return new Promise((done) => this.held.push(() => done(register())));
  }

  completeListens(): void {
    for (const f of this.held.splice(0)) f();
  }

  emit(event: string, payload: unknown): void {
    for (const cb of this.listeners.get(event) ?? []) cb({ event, id: 1, payload });
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  argsOf(name: string): Record<string, unknown> | undefined {
    return this.calls.find((c) => c.name === name)?.args;
  }
}

export const flush = (): Promise<void> => new Promise((r) => setTimeout(r, 0));
