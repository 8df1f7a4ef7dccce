// Stands between a register and the wiping of its local data when it joins a new primary: unsettled card
// charges, or records a former primary made that the new one never received, block the wipe until a manager
// confirms. It never deletes anything itself.
import { swallow } from "../../shared/swallowed";
import { reduceCheckEvents } from "../../domain/check/projection";
import type { CheckEvent } from "../../domain/events/check-events";
import { groupByAggregate } from "../../domain/events/order";

export interface StoredDoc {
  _id: string;
  _rev: string;
  [k: string]: unknown;
}

/** One local store (the master, or the daily database when open), read by collection without deletions. */
export interface GuardStore {
  collection(name: "business_day_events" | "check_events" | "cashbox"): Promise<StoredDoc[]>;
  tableName(tableId: string): Promise<string | null>;
}

export interface GuardRemote {
  revsDiff(diff: Record<string, string[]>): Promise<Record<string, { missing?: string[] }>>;
  close(): Promise<void>;
}

export interface ResetGuardPorts {
  stores(): Promise<GuardStore[]>;
  openRemote(target: { baseUrl: string; pairingKey: string }): Promise<GuardRemote>;
  settleCharges(): Promise<void>;
  countPendingCharges(): Promise<number>;
  authorize(input: unknown): Promise<string | null>;
}

export interface UnsentCheck {
  checkId: string;
  label: string;
  eventCount: number;
  paymentKurus: number;
}

export interface UnsentReport {
  checks: UnsentCheck[];
  dayEventCount: number;
  cashboxCount: number;
  paymentKurus: number;
}

export type ResetVerdict = { ok: true } | { ok: false; reason: string; report?: UnsentReport };

export const CASHBOX_LEAD_MS = 300_000;
const DIFF_CHUNK = 1000;

export function compareFailedText(message: string): string {
  return `Bu cihazın kayıtları yeni ana kasayla karşılaştırılamadı (${message}). Kayıtlar kaybolmasın diye yerel veri silinmedi. Ağ bağlantısını kontrol edip yeniden deneyin. Yönetici şifresiyle kayıtları silip devam edebilirsiniz.`;
}
export function pendingChargesText(n: number): string {
  return `Bu cihazda sonucu kesinleşmemiş ${n} kart işlemi var. Cihaz yeni ana kasaya bağlanırken yerel verisini siler; kart cihazına ulaşılınca sonuç kendiliğinden sorgulanır, sonra yeniden deneyin. Yönetici şifresiyle kayıtları silip devam edebilirsiniz.`;
}
export const UNSENT_TEXT =
  "Bu cihazın ana kasayken yaptığı ve yeni ana kasaya ulaşmamış işlemler var. Devralma onaylandığı için bu kayıtlar yeni kasaya aktarılmaz. Dökümü yazdırıp gerekenleri yeni kasaya girin, sonra yönetici şifresiyle silip devam edin.";

export function emptyReport(): UnsentReport {
  return { checks: [], dayEventCount: 0, cashboxCount: 0, paymentKurus: 0 };
}
export function isEmptyReport(r: UnsentReport): boolean {
  return r.checks.length === 0 && r.dayEventCount === 0 && r.cashboxCount === 0;
}

const message = (e: unknown): string => (e instanceof Error ? e.message : String(e));
const atMs = (d: StoredDoc): number => (typeof d.occurredAt === "string" ? Date.parse(d.occurredAt) : Number.NaN);

async function missingIds(remote: GuardRemote, docs: readonly StoredDoc[]): Promise<Set<string>> {
  const missing = new Set<string>();
  for (let i = 0; i < docs.length; i += DIFF_CHUNK) {
    const diff = await remote.revsDiff(Object.fromEntries(docs.slice(i, i + DIFF_CHUNK).map((d) => [d._id, [d._rev]])));
    for (const [id, d] of Object.entries(diff)) if ((d.missing ?? []).length > 0) missing.add(id);
  }
  return missing;
}

/** What one store holds of the days from the latest one the remote has, that the remote lacks. */
export async function unsentOfStore(store: GuardStore, remote: GuardRemote): Promise<UnsentReport> {
  const dayEvents = await store.collection("business_day_events");
  const openings = dayEvents
    .filter((d) => d.eventType === "business_day_opened" && Number.isFinite(atMs(d)))
    .sort((a, b) => atMs(a) - atMs(b));
  if (openings.length === 0) return emptyReport();
  const missingOpenings = await missingIds(remote, openings);
  let from = 0;
  for (let i = openings.length - 1; i >= 0; i--) {
    if (!missingOpenings.has(openings[i]!._id)) {
      from = i;
      break;
    }
  }
  const days = openings.slice(from);
  const dayIds = new Set(days.map((d) => d._id));
  const since = atMs(days[0]!) - CASHBOX_LEAD_MS;

  const checkEvents = (await store.collection("check_events")).filter(
    (e) => typeof e.businessDayId === "string" && dayIds.has(e.businessDayId),
  );
  const ofDays = dayEvents.filter((e) => {
    const target = (e.payload as { targetOpenEventId?: unknown } | undefined)?.targetOpenEventId;
    return dayIds.has(e._id) || (typeof target === "string" && dayIds.has(target));
  });
  const cashbox = (await store.collection("cashbox")).filter((c) => {
    const t = typeof c.createdAt === "string" ? Date.parse(c.createdAt) : typeof c.createdAt === "number" ? c.createdAt : Number.NaN;
    return Number.isFinite(t) && t >= since;
  });
  const missing = await missingIds(remote, [...checkEvents, ...ofDays, ...cashbox]);
  if (missing.size === 0) return emptyReport();

  const report = emptyReport();
  report.dayEventCount = ofDays.filter((d) => missing.has(d._id)).length;
  report.cashboxCount = cashbox.filter((d) => missing.has(d._id)).length;
  for (const [checkId, group] of groupByAggregate(checkEvents as unknown as CheckEvent[])) {
    const eventCount = group.filter((e) => missing.has(e._id)).length;
    if (eventCount === 0) continue;
    const p = reduceCheckEvents(group);
    const paymentKurus = p.payments
      .filter((pay) => !pay.reversed && missing.has(pay.sourceEventId))
      .reduce((s, pay) => s + pay.amountKurus, 0);
    const table = p.tableId !== null ? await store.tableName(p.tableId) : null;
    const label = (table || null) ?? p.customerName ?? p.checkNo ?? "";
    report.checks.push({ checkId, label, eventCount, paymentKurus });
  }
  return report;
}

function addReports(a: UnsentReport, b: UnsentReport): UnsentReport {
  return {
    checks: [...a.checks, ...b.checks],
    dayEventCount: a.dayEventCount + b.dayEventCount,
    cashboxCount: a.cashboxCount + b.cashboxCount,
    paymentKurus: 0,
  };
}

export class ResetGuard {
  constructor(private readonly ports: ResetGuardPorts) {}

  authorizeDiscard(input: unknown): Promise<string | null> {
    return this.ports.authorize(input);
  }

  async prepareReset(options: { formerPrimary: boolean; baseUrl: string; pairingKey: string }): Promise<ResetVerdict> {
    let pending: number;
    try {
      await this.ports.settleCharges().catch(swallow("reset.settle_charges", undefined));
      pending = await this.ports.countPendingCharges();
    } catch (e) {
      return { ok: false, reason: compareFailedText(message(e)) };
    }
    if (pending > 0) return { ok: false, reason: pendingChargesText(pending) };
    if (!options.formerPrimary) return { ok: true };

    let remote: GuardRemote | null = null;
    let report = emptyReport();
    try {
      remote = await this.ports.openRemote({ baseUrl: options.baseUrl, pairingKey: options.pairingKey });
      for (const store of await this.ports.stores()) report = addReports(report, await unsentOfStore(store, remote));
    } catch (e) {
      return { ok: false, reason: compareFailedText(message(e)) };
    } finally {
      await remote?.close().catch(swallow("reset.remote_close", undefined));
    }
    if (isEmptyReport(report)) return { ok: true };
    report.checks.sort((a, b) => a.label.localeCompare(b.label, "tr"));
    report.paymentKurus = report.checks.reduce((s, c) => s + c.paymentKurus, 0);
    return { ok: false, reason: UNSENT_TEXT, report };
  }
}
