// The business day as the screens drive it: open after refreshing the primary's authority (then the activity
// and weekly counters reset and the master compacted), and close through the day close.
import { swallow } from "../../shared/swallowed";
import { openBusinessDay } from "../../domain/business-day/rules";
import type { BusinessDayEvent } from "../../domain/business-day/rules";
import type { BusinessDayState } from "../../domain/business-day/fold";
import type { CloseResult, DayClose } from "./day-close";

export const OPEN_TEXTS = {
  noReadModel: "Veri katmanı bağlı değil.",
  authorityStop: "Ana kasa iş günü otoritesi doğrulanamadı — gün açılışı durduruldu; tekrar deneyin.",
} as const;

export interface BusinessDayServiceDeps {
  readModel: () => { businessDayState(): BusinessDayState } | null;
  refreshAuthority: () => Promise<unknown>;
  /** The state after the refresh: the authority's, else the read model's, else the fold. */
  currentState: () => Promise<BusinessDayState>;
  appendDayEvent: (event: BusinessDayEvent) => Promise<unknown>;
  dayClose: () => Pick<DayClose, "close">;
  reports: { resetActivity(): Promise<unknown>; resetWeeklyIfMonday(): Promise<unknown> };
  compactMaster: () => Promise<unknown>;
  deviceId: string;
  nowIso: () => string;
  newOperationId: () => string;
  log: { warn(text: string, failure?: unknown): void };
}

export type OpenResult = { ok: true; businessDayId: string } | { ok: false; error: string };

export class BusinessDayService {
  constructor(private readonly d: BusinessDayServiceDeps) {}

  async open(role: string | null): Promise<OpenResult> {
    if (this.d.readModel() === null) return { ok: false, error: OPEN_TEXTS.noReadModel };
    try {
      await this.d.refreshAuthority();
    } catch (e) {
      this.d.log.warn("Gün açılışı öncesi iş günü otoritesi doğrulanamadı", e);
      return { ok: false, error: OPEN_TEXTS.authorityStop };
    }
    const r = await openBusinessDay(await this.d.currentState(), {
      role,
      append: (e) => this.d.appendDayEvent(e),
      nowIso: this.d.nowIso,
      newOperationId: this.d.newOperationId,
      terminalId: this.d.deviceId,
      actorId: this.d.deviceId,
    });
    if (!r.ok) return r;
    await this.d.reports.resetActivity().catch(swallow("report.day_reset", undefined, "activity"));
    await this.d.reports.resetWeeklyIfMonday().catch(swallow("report.day_reset", undefined, "weekly"));
    void this.d.compactMaster().catch((e) => this.d.log.warn("[gün-başı] ana veritabanı sıkıştırılamadı", e));
    return r;
  }

  close(role: string | null, closedBy?: string): Promise<CloseResult> {
    return this.d.dayClose().close(role, closedBy);
  }
}
