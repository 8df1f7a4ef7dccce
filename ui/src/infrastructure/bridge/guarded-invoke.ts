// The one door to the native side: the runtime is checked before any command, integer arguments before the
// call, every call ends within its command's limit, secrets it carries are made known to the log, and every
// rejection comes back as an InfraError.
import { InfraError, normaliseError } from "../errors";
import { knownSecrets, log } from "../log";
import { platformRuntime } from "../runtime";
import { commandRow, integerRefusal } from "./commands";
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

export function timeLimitText(command: string, limitMs: number): string {
  return `Yerel işlem ${Math.ceil(limitMs / 1000)} sn içinde yanıt vermedi (${command}).`;
}

export function guardedInvoke(ipc: ShellIpc | null): GuardedInvoke {
  return (operation, command, args) => {
    if (ipc === null) return Promise.reject(new Error(noShellText(operation)));
    const row = commandRow(command);
    const refusal = row.integers === undefined ? null : integerRefusal(command, args);
    if (refusal !== null) return Promise.reject(normaliseError(refusal));
    knownSecrets.rememberMembers(args);
    const call = ipc.invoke(command, args);
    // The answer, or a time-out once the command's limit has passed: a native call never answering ends too.
    return new Promise((resolve, reject) => {
      const timeout = () => reject(new InfraError("timeout", timeLimitText(command, row.limitMs)));
      const cancel = platformRuntime().scheduler.after(timeout, row.limitMs);
      call.then(
        (answer) => {
          cancel();
          if (row.secretAnswer === true) {
            knownSecrets.remember(answer);
            knownSecrets.rememberMembers(answer);
          }
          resolve(answer);
        },
        (failure: unknown) => {
          cancel();
          reject(normaliseError(failure));
        },
      );
    });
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
