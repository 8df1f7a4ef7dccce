// The cloud link's states and what each one means for the controller and the banner.
export const LINK_STATES = {
  idle: { final: null, text: null },
  connecting: { final: null, text: null },
  active: { final: null, text: null },
  offline: { final: null, text: null },
  suspended: { final: "retry", text: null },
  "upgrade-required": {
    final: "retry",
    text: "Bu sürüm artık desteklenmiyor; bulut senkronu kapalı. Ayarlardaki güncelleme denetimi uygulamayı günceller; bu cihazda çalışmaya devam edebilirsiniz.",
  },
  "not-main": {
    final: "stop",
    text: "Bu cihaz artık ana kasa değil (ana kasa başka cihaza devredildi). Bulut senkronu durduruldu; terminal rolünü değiştirip uydu olarak bağlanın.",
  },
  revoked: { final: "stop", text: "Bu cihaz iptal edildi; bulut senkronu durduruldu." },
  "no-device": { final: "stop", text: null },
} as const satisfies Record<string, { final: "stop" | "retry" | null; text: string | null }>;

export type LinkState = keyof typeof LINK_STATES;
export const isLinkState = (s: unknown): s is LinkState => typeof s === "string" && Object.hasOwn(LINK_STATES, s);
export const isFinal = (s: LinkState): boolean => LINK_STATES[s].final !== null;
export const stopsForGood = (s: LinkState): boolean => LINK_STATES[s].final === "stop";
export const linkStateText = (s: LinkState): string | null => LINK_STATES[s].text;

export const LINK_TIMING = {
  renewalMarginMs: 120_000,
  shortestRenewalMs: 30_000,
  longestRenewalMs: 780_000,
  transientRetryMs: 60_000,
  finalRetryMs: 15 * 60_000,
  heartbeatMs: 60_000,
  manualCheckGapMs: 30_000,
} as const;

export const CLOUD_TEXTS = {
  credentialsInUrl: "CouchDB adresi kimlik bilgisi taşıyamaz.",
  notHttp: "CouchDB adresi http(s) olmalı.",
} as const;

/** The cloud database's address for a grant: its `url` without trailing slashes, then the encoded database name. */
export function grantTarget(url: string, dbName: string): string {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    throw new Error(CLOUD_TEXTS.notHttp);
  }
  if (parsed.username !== "" || parsed.password !== "") throw new Error(CLOUD_TEXTS.credentialsInUrl);
  if (parsed.protocol !== "http:" && parsed.protocol !== "https:") throw new Error(CLOUD_TEXTS.notHttp);
  return `${url.replace(/\/+$/, "")}/${encodeURIComponent(dbName)}`;
}

/** How long a grant is used before it is renewed: until two minutes before it expires, within 30 s..13 min. */
export function renewalDelayMs(expiresAt: string, nowMs: number): number {
  const at = Date.parse(expiresAt);
  if (!Number.isFinite(at)) return LINK_TIMING.longestRenewalMs;
  const d = at - nowMs - LINK_TIMING.renewalMarginMs;
  return Math.min(LINK_TIMING.longestRenewalMs, Math.max(LINK_TIMING.shortestRenewalMs, d));
}
