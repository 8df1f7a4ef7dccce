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

/** The call's answer, or a time-out once its command's limit has passed: a native call never answering ends too. */
function withinLimit<T>(call: Promise<T>, command: string): Promise<T> {
  const { limitMs } = commandRow(command);
  return new Promise<T>((resolve, reject) => {
    const cancel = platformRuntime().scheduler.after(() => reject(new InfraError("timeout", timeLimitText(command, limitMs))), limitMs);
    call.then(
      (value) => {
        cancel();
        resolve(value);
      },
      (failure: unknown) => {
        cancel();
        reject(normaliseError(failure));
      },
    );
  });
}

export function guardedInvoke(ipc: ShellIpc | null): GuardedInvoke {
  return (operation, command, args) => {
    if (ipc === null) return Promise.reject(new Error(noShellText(operation)));
    const refusal = integerRefusal(command, args);
    if (refusal !== null) return Promise.reject(normaliseError(refusal));
    knownSecrets.rememberMembers(args);
    const secret = commandRow(command).secretAnswer === true;
    return withinLimit(ipc.invoke(command, args), command).then((answer) => {
      if (secret) {
        knownSecrets.remember(answer);
        knownSecrets.rememberMembers(answer);
      }
      return answer;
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
