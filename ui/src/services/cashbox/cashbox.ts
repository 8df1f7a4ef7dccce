// The cashbox service: entries and their reversals, written while holding the business-day lock exclusively so
// that no entry lands between a day close's archive and its clearing of the cash box.
import { swallow } from "../../shared/swallowed";
import type { LegacyDataService } from "../../data/gateway";
import {
  CASHBOX_TEXTS,
  categoryBreakdown,
  isMenuPayment,
  isReversal,
  entryProblem,
  reversalDescription,
  REVERSAL_PREFIX,
  summarizeEntries,
  type CashboxEntry,
  type CashboxSummary,
  type CategoryRow,
  type NewEntryInput,
} from "../../domain/cashbox/cashbox";
import { UserFacingError } from "../../shared/error-kinds";
import type { BusinessDayLock } from "../business-day";

type Gateway = Pick<LegacyDataService, "getAllData" | "getData" | "addData" | "getOrCreateData" | "removeData" | "parse">;

export interface CashboxDeps {
  gateway: () => Gateway;
  /** The session's business-day lock; none outside a data session. */
  lock: () => BusinessDayLock | null;
  openDayId: () => Promise<string | null>;
  /** The payments of the open day's checks (0 without an open day). */
  todaySalesKurus: () => Promise<number> | number;
  categories: () => Promise<readonly { _id: string; name: string }[]>;
  nowMs: () => number;
  log: { warn(text: string, failure?: unknown): void };
}

export interface AddEntryInput extends NewEntryInput {
  user: string;
  categoryId?: string | null;
}

export class Cashbox {
  constructor(private readonly d: CashboxDeps) {}

  private exclusive<T>(fn: () => Promise<T>): Promise<T> {
    const lock = this.d.lock();
    return lock === null ? fn() : lock.runExclusive(fn);
  }

  async listEntries(): Promise<CashboxEntry[]> {
    const docs = (await this.d.gateway().getAllData("cashbox"));
    return [...docs].sort((a, b) => b.timestamp - a.timestamp);
  }

  async addEntry(input: AddEntryInput): Promise<CashboxEntry> {
    const problem = entryProblem(input);
    if (problem !== null) throw new UserFacingError(problem);
    return this.exclusive(async () => {
      const dayId = await this.d.openDayId();
      const fields: Record<string, unknown> = {
        type: input.type,
        description: input.description.trim(),
        timestamp: this.d.nowMs(),
        cashKurus: input.cashKurus,
        cardKurus: input.cardKurus,
        couponKurus: input.couponKurus,
        user: input.user,
        ...(input.categoryId ? { category: input.categoryId } : {}),
        ...(dayId !== null ? { businessDayId: dayId } : {}),
      };
      const r = await this.d.gateway().addData("cashbox", fields);
      if (!r.masterWrite.ok) throw new UserFacingError(CASHBOX_TEXTS.addFailed);
      if (r.doc === null) throw new UserFacingError(CASHBOX_TEXTS.addFailed);
    return this.d.gateway().parse("cashbox", r.doc);
    });
  }

  async reverseEntry(id: string, o: { user: string; reason?: string }): Promise<CashboxEntry> {
    return this.exclusive(async () => {
      const gateway = this.d.gateway();
      if (isMenuPayment(id)) throw new UserFacingError(CASHBOX_TEXTS.menuPayment);
      const entry = (await gateway.getData("cashbox", id));
      if (entry === null) throw new UserFacingError(CASHBOX_TEXTS.notFound);
      if (isReversal(entry)) throw new UserFacingError(CASHBOX_TEXTS.isReversal);
      const reversalId = REVERSAL_PREFIX + id;
      if ((await this.lookup(reversalId)) !== null) throw new UserFacingError(CASHBOX_TEXTS.alreadyReversed);
      const dayId = await this.d.openDayId();
      if (this.d.lock() !== null && typeof entry.businessDayId === "string" && entry.businessDayId !== dayId) {
        throw new UserFacingError(CASHBOX_TEXTS.closedDay);
      }
      const businessDayId = entry.businessDayId ?? dayId;
      const reversal = {
        type: entry.type,
        description: reversalDescription(entry.description, o.reason),
        timestamp: this.d.nowMs(),
        cashKurus: -(entry.cashKurus ?? 0) + 0,
        cardKurus: -(entry.cardKurus ?? 0) + 0,
        couponKurus: -(entry.couponKurus ?? 0) + 0,
        user: o.user,
        reversalOf: id,
        ...(entry.category !== undefined ? { category: entry.category } : {}),
        ...(businessDayId !== null && businessDayId !== undefined ? { businessDayId } : {}),
      };
      let stored: CashboxEntry | null;
      try {
        // Created only if absent: the fixed id lets one reversal win, also against another register.
        stored = (await gateway.getOrCreateData("cashbox", reversalId, reversal));
      } catch (e) {
        if ((await this.lookup(reversalId)) !== null) throw new UserFacingError(CASHBOX_TEXTS.alreadyReversed);
        this.d.log.warn(CASHBOX_TEXTS.reverseFailed, e);
        throw new UserFacingError(CASHBOX_TEXTS.reverseFailed);
      }
      if (stored === null) throw new UserFacingError(CASHBOX_TEXTS.reverseFailed);
      if (stored.user !== reversal.user || stored.timestamp !== reversal.timestamp) throw new UserFacingError(CASHBOX_TEXTS.alreadyReversed);
      return stored;
    });
  }

  private async lookup(id: string): Promise<CashboxEntry | null> {
    try {
      return (await this.d.gateway().getData("cashbox", id));
    } catch (e) {
      this.d.log.warn("cashbox.reversal_lookup", e);
      return null;
    }
  }

  /** Without ids every entry goes; with ids those, and any still there afterwards is named in the failure. */
  async clearAll(ids?: readonly string[]): Promise<void> {
    const gateway = this.d.gateway();
    const targets = ids ?? (await this.listEntries()).map((e) => e._id);
    await Promise.all(targets.map((id) => gateway.removeData("cashbox", id).catch(swallow("cashbox.clear", undefined, id))));
    if (ids === undefined) return;
    const left: string[] = [];
    for (const id of ids) {
      try {
        if ((await gateway.getData("cashbox", id)) !== null) left.push(id);
      } catch (e) {
        this.d.log.warn("cashbox.clear_lookup", e);
      }
    }
    if (left.length > 0) throw new Error(CASHBOX_TEXTS.clearFailed(left));
  }

  async categoryBreakdownFor(entries: readonly CashboxEntry[]): Promise<CategoryRow[]> {
    const names = new Map((await this.d.categories()).map((c) => [c._id, c.name]));
    return categoryBreakdown(entries, names);
  }

  async categoryBreakdown(): Promise<CategoryRow[]> {
    return this.categoryBreakdownFor(await this.listEntries());
  }

  async summarizeEntries(entries: readonly CashboxEntry[]): Promise<CashboxSummary> {
    return summarizeEntries(entries, await this.d.todaySalesKurus());
  }

  async getSummary(): Promise<CashboxSummary> {
    return this.summarizeEntries(await this.listEntries());
  }
}
