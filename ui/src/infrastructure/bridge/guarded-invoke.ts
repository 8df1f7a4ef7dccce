// The one door to the native side: the runtime is checked before any command, and every rejection comes back
// as an InfraError.
import { normaliseError } from "../errors";
import { log } from "../log";
import type { ShellIpc } from "./shell-ipc";

export const WEB_ONLY_TEXT = "Bu işlem yalnız Tezgaro POS masaüstü uygulamasında kullanılabilir.";

export function noShellText(operation: string): string {
  return (
    `Masaüstü çalışma ortamı bulunamadı (${operation}): bu ekranın Tezgaro POS masaüstü uygulamasının içinde ` +
    "açılması gerekir. Tarayıcıda açıldığında yalnız arayüz görüntülenir; sunucu başlatma, mDNS keşfi ve sıfırlama " +
    "işlemleri ÇALIŞMAZ."
  );
}

export type GuardedInvoke = (operation: string, command: string, args: Record<string, unknown>) => Promise<unknown>;

export function guardedInvoke(ipc: ShellIpc | null): GuardedInvoke {
  const rethrow = (failure: unknown): never => {
    throw normaliseError(failure);
  };
  return (operation, command, args) => {
    if (ipc === null) return Promise.reject(new Error(noShellText(operation)));
    return ipc.invoke(command, args).then(undefined, rethrow);
  };
}

/**
 * Subscribes through the shell's listen, whose answer comes later than the call: the unsubscribe function is
 * given at once, and one called early removes the listener as soon as the listen completes.
 */
export function listenEvent(
  ipc: ShellIpc,
  event: string,
  fn: (payload: unknown) => void,
  onFailure: (failure: unknown) => void = (failure) => log.warn(`[bridge] ${event} olayı dinlenemiyor`, failure),
): () => void {
  let unlisten: (() => void) | null = null;
  let cancelled = false;
  ipc.listen(event, (e) => fn(e.payload)).then(
    (off) => {
      if (cancelled) off();
      else unlisten = off;
    },
    onFailure,
  );
  return () => {
    cancelled = true;
    if (unlisten) {
      unlisten();
      unlisten = null;
    }
  };
}
