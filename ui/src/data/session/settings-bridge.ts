// The settings the session works with, read from the local settings database: for each key the newest document,
// the server settings only of this register's kind. Loads are numbered so that a slow earlier load never
// publishes over a later one.
import { compareUtf8 } from "../../domain/events/order";
import { log } from "../../infrastructure/log";
import { liveChanges, type PouchDatabase, type PouchDoc, type PouchEmitter } from "../../infrastructure/pouchdb";

export const SETTINGS_KEYS = [
  "AppSettings", "AuthInfo", "AppInformation", "RestaurantInfo", "Printers", "ServerSettings", "DateSettings", "CurrencySettings",
] as const;
export type SettingsKey = (typeof SETTINGS_KEYS)[number];
export type SettingsSnapshot = Record<SettingsKey, PouchDoc | null>;

export const SETTINGS_BRIDGE_TEXTS = {
  reloadFailed: "[settings-bridge] ayar yenileme başarısız",
  feedFailed: "[settings-bridge] canlı ayar akışı hatası",
} as const;

export function emptySettings(): SettingsSnapshot {
  return Object.fromEntries(SETTINGS_KEYS.map((k) => [k, null])) as SettingsSnapshot;
}

const timeOf = (v: unknown): number => {
  if (typeof v === "number") return Number.isFinite(v) ? v : 0;
  if (typeof v !== "string") return 0;
  const ms = Date.parse(v);
  return Number.isFinite(ms) ? ms : 0;
};

/** A document's age: the latest of its update, creation and numeric time stamp. */
export function settingsTime(d: PouchDoc): number {
  return Math.max(timeOf(d.updatedAt), timeOf(d.createdAt), typeof d.timestamp === "number" ? timeOf(d.timestamp) : 0);
}

const isNewer = (a: PouchDoc, b: PouchDoc): boolean => {
  const ta = settingsTime(a);
  const tb = settingsTime(b);
  return ta !== tb ? ta > tb : compareUtf8(a._id, b._id) > 0;
};

/** The primary reads server settings of type 0, every other register those of type 1. */
export function chooseSettings(docs: readonly PouchDoc[], role: string): SettingsSnapshot {
  const serverType = role === "primary" ? 0 : 1;
  const snapshot = emptySettings();
  for (const d of docs) {
    const key = d.key;
    if (typeof key !== "string" || !(SETTINGS_KEYS as readonly string[]).includes(key)) continue;
    if (key === "ServerSettings") {
      const value = d.value;
      if (typeof value !== "object" || value === null || (value as { type?: unknown }).type !== serverType) continue;
    }
    const current = snapshot[key as SettingsKey];
    if (current === null || isNewer(d, current)) snapshot[key as SettingsKey] = d;
  }
  return snapshot;
}

export class SettingsBridge {
  private readonly subscribers = new Set<(s: SettingsSnapshot) => void>();
  private loads = 0;
  private feed: PouchEmitter | null = null;
  private watching = false;

  constructor(
    private readonly db: PouchDatabase,
    private readonly role: string,
  ) {}

  subscribe(fn: (s: SettingsSnapshot) => void): () => void {
    this.subscribers.add(fn);
    return () => void this.subscribers.delete(fn);
  }

  async reload(): Promise<SettingsSnapshot> {
    const mine = ++this.loads;
    const { rows } = await this.db.allDocs({ include_docs: true });
    const snapshot = chooseSettings(rows.flatMap((r) => (r.doc ? [r.doc] : [])), this.role);
    if (mine === this.loads) for (const fn of [...this.subscribers]) fn(snapshot);
    return snapshot;
  }

  startWatching(): void {
    if (this.watching) return;
    this.watching = true;
    const feed = liveChanges(this.db, { since: "now", include_docs: true });
    this.feed = feed;
    feed.on("change", () => {
      if (!this.watching) return;
      this.reload().catch((e: unknown) => {
        if (this.watching) log.warn(SETTINGS_BRIDGE_TEXTS.reloadFailed, e);
      });
    });
    feed.on("error", (e: unknown) => {
      if (this.watching) log.warn(SETTINGS_BRIDGE_TEXTS.feedFailed, e);
    });
  }

  stopWatching(): void {
    this.watching = false;
    this.feed?.cancel();
    this.feed = null;
  }
}
