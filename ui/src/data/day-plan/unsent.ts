// What a local database holds that its remote lacks, and the report a satellite gives before it throws a day's
// records away: how many, and the tables (or customers, or check numbers) they belong to.
import { reduceCheckEvents } from "../../domain/check/projection";
import type { CheckEvent } from "../../domain/events/check-events";
import { groupByAggregate } from "../../domain/events/order";
import { STREAMS } from "../../domain/events/streams";
import { log } from "../../infrastructure/log";
import { errorText, type PouchDatabase } from "../../infrastructure/pouchdb";
import { platformRuntime } from "../../infrastructure/runtime";
import { prefixRange } from "../events/ranges";

export interface DiscardedUnsentReport {
  count: number | null;
  labels: string[];
  at: string;
}

export const UNSENT_CHUNK = 200;

interface RevsDiffable {
  revsDiff(diff: Record<string, string[]>): Promise<Record<string, { missing?: string[] }>>;
}

/** Ids of local documents (design documents aside) of which the remote lacks at least one revision. */
export async function countUnsent(local: PouchDatabase, remote: PouchDatabase): Promise<Set<string>> {
  const { results } = await local.changes({ since: 0, style: "all_docs" });
  const revs = new Map<string, string[]>();
  for (const r of results as { id: string; changes?: { rev: string }[] }[]) {
    if (r.id.startsWith("_design/")) continue;
    revs.set(r.id, (r.changes ?? []).map((c) => c.rev));
  }
  const ids = [...revs.keys()];
  const unsent = new Set<string>();
  for (let i = 0; i < ids.length; i += UNSENT_CHUNK) {
    const chunk = Object.fromEntries(ids.slice(i, i + UNSENT_CHUNK).map((id) => [id, revs.get(id)!]));
    const diff = await (remote as unknown as RevsDiffable).revsDiff(chunk);
    for (const [id, d] of Object.entries(diff)) if ((d.missing ?? []).length > 0) unsent.add(id);
  }
  return unsent;
}

async function labelsOf(daily: PouchDatabase, master: PouchDatabase, unsent: ReadonlySet<string>): Promise<string[]> {
  const events = (await prefixRange(daily, STREAMS.check_events.prefix)) as unknown as CheckEvent[];
  const labels = new Set<string>();
  for (const group of groupByAggregate(events).values()) {
    if (!group.some((e) => unsent.has(e._id))) continue;
    const p = reduceCheckEvents(group);
    let label: string | null = null;
    if (p.tableId !== null) {
      const t = await master.get(p.tableId).catch(() => null);
      if (t && typeof t.name === "string" && t.name !== "") label = t.name;
    }
    label ??= p.customerName ?? p.checkNo;
    if (label) labels.add(label);
  }
  return [...labels].sort((a, b) => a.localeCompare(b, "tr"));
}

/** Counts and reports what the daily database never delivered; not ok when it could not be counted. */
export async function unsentReport(
  daily: PouchDatabase,
  master: PouchDatabase,
  remote: PouchDatabase,
  onDiscarded?: (r: DiscardedUnsentReport) => void,
): Promise<{ ok: boolean; report: DiscardedUnsentReport }> {
  const at = () => platformRuntime().clock.nowIso();
  let report: DiscardedUnsentReport;
  try {
    const unsent = await countUnsent(daily, remote);
    report = { count: unsent.size, labels: unsent.size === 0 ? [] : await labelsOf(daily, master, unsent), at: at() };
  } catch (e) {
    log.warn(`[satellite] gönderilmemiş kayıt sayılamadı; günlük veri korunuyor: ${errorText(e)}`);
    report = { count: null, labels: [], at: at() };
    onDiscarded?.(report);
    return { ok: false, report };
  }
  if (report.count! > 0) {
    log.warn(`[satellite] gün geçişinde kasaya ulaşmamış ${report.count} kayıt bırakılıyor`);
  }
  onDiscarded?.(report);
  return { ok: true, report };
}
