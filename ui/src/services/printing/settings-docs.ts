// Settings documents by key. Terminals apart from each other may each create the same key, so the newest document
// is the setting; changes go to it in both stores, and older duplicates are removed only while they are still
// exactly what was judged older.
import { SETTING_VALUES } from "../../domain/documents/collections-settings";
import type { GatewayResult, LegacyDataService, ReadDocumentOf, WriteOutcome } from "../../data/gateway";

export type SettingsGateway = Pick<LegacyDataService, "getAllBy" | "getStoreRevisions" | "updateData" | "addData" | "removeData">;
export type SettingsDoc = ReadDocumentOf<"settings">;
export type SettingKey = SettingsDoc["key"];
export type SettingValue<K extends SettingKey> = ReturnType<(typeof SETTING_VALUES)[K]["parse"]>;
export type Warn = (text: string, failure?: unknown) => void;

export const SETTINGS_TEXTS = {
  revisionsUnread: "Yinelenen ayar belgelerinin depo revizyonları okunamadı",
  masterCleanup: (id: string) => `Yinelenen ayar belgesi master deposundan temizlenemedi (${id})`,
  localCleanup: (id: string) => `Yinelenen ayar belgesi local deposundan temizlenemedi (${id})`,
  cleanup: (id: string) => `Yinelenen ayar belgesi temizlenemedi (${id})`,
  notSaved: (label: string, parts: string) => `Ayar kaydedilemedi (${label}): ${parts}`,
} as const;

const RFC3339 = /^(\d{4})-(\d{2})-(\d{2})[Tt](\d{2}):(\d{2}):(\d{2})(\.\d+)?([Zz]|([+-])(\d{2}):(\d{2}))$/;

/** Epoch milliseconds of a strict RFC 3339 time, or 0 for anything else. */
export function strictRfc3339(text: unknown): number {
  if (typeof text !== "string") return 0;
  const m = RFC3339.exec(text);
  if (m === null) return 0;
  const [y, mo, d, h, mi, s] = m.slice(1, 7).map(Number) as [number, number, number, number, number, number];
  if (mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 59) return 0;
  const day = new Date(Date.UTC(y, mo - 1, d));
  if (day.getUTCFullYear() !== y || day.getUTCMonth() !== mo - 1 || day.getUTCDate() !== d) return 0;
  let offset = 0;
  if (m[9] !== undefined) {
    const oh = Number(m[10]);
    const om = Number(m[11]);
    if (oh > 23 || om > 59) return 0;
    offset = (m[9] === "-" ? -1 : 1) * (oh * 60 + om) * 60_000;
  }
  const ms = m[7] === undefined ? 0 : Number(m[7].slice(1, 4).padEnd(3, "0"));
  return Date.UTC(y, mo - 1, d, h, mi, s, ms) - offset;
}

export function documentTime(doc: { updatedAt?: unknown; createdAt?: unknown; timestamp?: unknown }): number {
  const stamp = typeof doc.timestamp === "number" && Number.isFinite(doc.timestamp) ? Math.trunc(doc.timestamp) : 0;
  return Math.max(0, strictRfc3339(doc.updatedAt), strictRfc3339(doc.createdAt), stamp);
}

export function newest<D extends { _id: string; updatedAt?: unknown; createdAt?: unknown; timestamp?: unknown }>(
  docs: readonly D[],
): { winner: D | null; duplicates: D[] } {
  let winner: D | null = null;
  for (const d of docs) {
    if (winner === null) winner = d;
    else {
      const a = documentTime(d);
      const b = documentTime(winner);
      if (a > b || (a === b && d._id > winner._id)) winner = d;
    }
  }
  return { winner, duplicates: docs.filter((d) => d !== winner) };
}

export function assertWritten(outcome: { masterWrite: WriteOutcome; localWrite: WriteOutcome }, label: string): void {
  const parts: string[] = [];
  if (!outcome.localWrite.ok) parts.push(`local: ${outcome.localWrite.error}`);
  if (!outcome.masterWrite.ok) parts.push(`master: ${outcome.masterWrite.error}`);
  if (parts.length > 0) throw new Error(SETTINGS_TEXTS.notSaved(label, parts.join(" | ")));
}

type Revisions = Map<string, { master?: string; local?: string }>;

/** The store revisions of the duplicates still as they were read; null when they cannot be told. */
export async function duplicateRevisions(gw: SettingsGateway, duplicates: readonly SettingsDoc[], warn: Warn): Promise<Revisions | null> {
  const ids = duplicates.map((d) => d._id);
  if (ids.length === 0) return new Map();
  let revs: Revisions;
  try {
    revs = await gw.getStoreRevisions("settings", ids);
  } catch (e) {
    warn(SETTINGS_TEXTS.revisionsUnread, e);
    return null;
  }
  for (const d of duplicates) if (revs.get(d._id)?.local !== d._rev) revs.delete(d._id);
  return revs;
}

const valueText = (v: unknown) => JSON.stringify(v ?? null);

export async function removeDuplicates(
  gw: SettingsGateway,
  duplicates: readonly SettingsDoc[],
  key: string,
  winnerTime: number,
  revs: Revisions,
  warn: Warn,
): Promise<void> {
  for (const dup of duplicates) {
    const expectedRevs = revs.get(dup._id);
    if (expectedRevs === undefined) continue;
    const shouldRemove = (current: Record<string, unknown>) =>
      current.key === key && documentTime(current) <= winnerTime && valueText(current.value) === valueText(dup.value);
    try {
      // Both stores' revisions must still be the ones read: a change on either side keeps the document on both.
      const now = (await gw.getStoreRevisions("settings", [dup._id])).get(dup._id);
      if (now?.master !== expectedRevs.master || now?.local !== expectedRevs.local) continue;
      let r: GatewayResult<never> = await gw.removeData("settings", dup._id, { expectedRevs, shouldRemove });
      const failed = (["master", "local"] as const).filter((s) => !r[`${s}Write`].ok);
      if (failed.length > 0) r = await gw.removeData("settings", dup._id, { expectedRevs, shouldRemove, stores: failed });
      for (const s of failed) {
        if (!r[`${s}Write`].ok) warn(s === "master" ? SETTINGS_TEXTS.masterCleanup(dup._id) : SETTINGS_TEXTS.localCleanup(dup._id));
      }
    } catch (e) {
      warn(SETTINGS_TEXTS.cleanup(dup._id), e);
    }
  }
}

export class SettingsDocuments {
  constructor(
    private readonly gw: SettingsGateway,
    private readonly now: () => number,
    private readonly warn: Warn,
  ) {}

  async read(key: SettingKey): Promise<{ winner: SettingsDoc | null; duplicates: SettingsDoc[] }> {
    return newest((await this.gw.getAllBy("settings", { key })).filter((d) => d.key === key));
  }

  /** The setting's value as its key's schema reads it; null when there is none or it does not read. */
  async value<K extends SettingKey>(key: K): Promise<SettingValue<K> | null> {
    return this.parse(key, (await this.read(key)).winner);
  }

  /** Writes the value to the newest document of the key (or a new one) and clears the duplicates. */
  async change<K extends SettingKey>(key: K, description: string, next: (current: SettingValue<K> | null) => SettingValue<K> | null): Promise<void> {
    const { winner, duplicates } = await this.read(key);
    const value = next(this.parse(key, winner));
    if (value === null) return;
    if (winner === null) {
      assertWritten(await this.gw.addData("settings", { key, value, description, timestamp: this.now() }), key);
      return;
    }
    const revs = await duplicateRevisions(this.gw, duplicates, this.warn);
    const timestamp = this.now();
    assertWritten(await this.gw.updateData("settings", winner._id, { value, timestamp }), key);
    if (revs !== null && duplicates.length > 0) {
      const winnerTime = Math.max(documentTime(winner), timestamp);
      await removeDuplicates(this.gw, duplicates, key, winnerTime, revs, this.warn);
    }
  }

  private parse<K extends SettingKey>(key: K, doc: SettingsDoc | null): SettingValue<K> | null {
    if (doc === null) return null;
    const r = SETTING_VALUES[key].safeParse(doc.value);
    return r.success ? (r.data as SettingValue<K>) : null;
  }
}
