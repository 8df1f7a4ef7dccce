// A satellite becoming the primary when the old one is gone: a manager PIN, then the platform's acceptance,
// announced with the newest hub generation this register knows so that two takeovers cannot both win.
import type { HubKey, KnownHub } from "./hub-key";

export const TAKEOVER_TEXTS = {
  offline: "İnternet bağlantısı yok: ana kasa devri platforma bildirilemediği için devralma yapılamaz. Ana kasanın dönmesini bekleyin.",
  noTokens: "Bu terminal platforma tanıtılmamış: devralmak için işletme sahibi ya da yöneticisi Tezgaro hesabıyla giriş yapmalı.",
  unreachable: "Platforma ulaşılamadı; devralma yapılmadı. İnternet bağlantısını kontrol edip yeniden deneyin.",
  conflict: "Şubenin ana kasası az önce başka bir cihaza devredildi. Tekrar tarayıp yeni ana kasaya bağlanın.",
  rejected: "Platform devri kabul etmedi (terminal anahtarı geçersiz). Tezgaro hesabıyla giriş yaparak devralın.",
} as const;

export type GenerationAnswer = { kind: "ok"; generation: number | null } | { kind: "unauthorized" } | { kind: "unavailable" };

export type AnnounceResult<D> =
  | { kind: "ok"; device: D }
  | { kind: "offline" }
  | { kind: "error" }
  | { kind: "conflict"; problem?: string }
  | { kind: "rejected" };

export interface TakeoverPorts<D, S> {
  tokens(): Promise<(string | null)[]>;
  internetReachable(): boolean;
  authorizeTakeover(pin: string): Promise<string | null>;
  hubGeneration(token: string): Promise<GenerationAnswer>;
  knownHub: KnownHub;
  announce(token: string, o: { minGeneration?: number; expectedHubGeneration?: number }): Promise<AnnounceResult<D>>;
  becomeMain(device: D): Promise<S>;
  warn(context: string, detail: unknown): void;
}

export type TakeoverOutcome<D, S> =
  | { kind: "refused"; message: string; conflict?: boolean }
  | { kind: "needs-account"; message: string }
  | { kind: "ok"; session: S; device: D };

async function distinctTokens<D, S>(p: TakeoverPorts<D, S>): Promise<string[]> {
  return [...new Set((await p.tokens()).filter((t): t is string => typeof t === "string" && t.trim() !== ""))];
}

/** The hub generation the platform holds: a number, null when it could not be asked, undefined when unknown. */
export async function prepareExpectedGeneration<D, S>(p: TakeoverPorts<D, S>): Promise<number | null | undefined> {
  let unavailable = false;
  for (const token of await distinctTokens(p)) {
    const a = await p.hubGeneration(token).catch((): GenerationAnswer => ({ kind: "unavailable" }));
    if (a.kind === "ok" && typeof a.generation === "number") return a.generation;
    if (a.kind === "unavailable") unavailable = true;
  }
  return unavailable ? null : undefined;
}

export async function takeOver<D, S>(
  p: TakeoverPorts<D, S>,
  pin: string,
  options: { expectedHubGeneration?: number | null } = {},
): Promise<TakeoverOutcome<D, S>> {
  if (!p.internetReachable()) return { kind: "refused", message: TAKEOVER_TEXTS.offline };
  const denied = await p.authorizeTakeover(pin);
  if (denied !== null) return { kind: "refused", message: denied };
  const tokens = await distinctTokens(p);
  if (tokens.length === 0) return { kind: "needs-account", message: TAKEOVER_TEXTS.noTokens };
  if (options.expectedHubGeneration === null) return { kind: "refused", message: TAKEOVER_TEXTS.unreachable };
  let known: HubKey | null = null;
  try {
    known = await p.knownHub.read();
  } catch (e) {
    p.warn("Bilinen kasa anahtarı okunamadı", e);
  }
  for (const token of tokens) {
    let expected = options.expectedHubGeneration ?? undefined;
    if (expected === undefined) {
      const a = await p.hubGeneration(token).catch((): GenerationAnswer => ({ kind: "unavailable" }));
      if (a.kind === "unauthorized") continue;
      if (a.kind === "unavailable") return { kind: "refused", message: TAKEOVER_TEXTS.unreachable };
      expected = a.generation ?? undefined;
    }
    const r = await p.announce(token, {
      ...(known ? { minGeneration: known.generation } : {}),
      ...(expected !== undefined ? { expectedHubGeneration: expected } : {}),
    });
    if (r.kind === "offline" || r.kind === "error") return { kind: "refused", message: TAKEOVER_TEXTS.unreachable };
    if (r.kind === "conflict" && r.problem === "hub-generation-conflict") return { kind: "refused", message: TAKEOVER_TEXTS.conflict, conflict: true };
    if (r.kind === "ok") return { kind: "ok", session: await p.becomeMain(r.device), device: r.device };
  }
  return { kind: "needs-account", message: TAKEOVER_TEXTS.rejected };
}
