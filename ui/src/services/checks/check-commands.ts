// Line voids and gifts, moving a check to another table and reopening a closed one: one event each, judged on the
// caller's projection first.
import type { CheckProjection } from "../../domain/check/projection-types";
import type { CheckEvent } from "../../domain/events/check-events";
import { checkEvent, checkLabel, failureText, type CheckServiceDeps } from "./ports";
import { checkOperationIds } from "./ids";

export const COMMAND_TEXTS = {
  sameTable: "Kaynak ve hedef masa aynı olamaz.",
  notOpen: (no: string | null) => `${checkLabel(no)}: artık açık değil — taşınamaz.`,
  staleSource: (source: string) => `${source}: masa/adisyon bilgisi bayat — lütfen tekrar deneyin.`,
  targetOccupied: (target: string) => `${target}: masada zaten açık bir hesap var — dolu masaya taşıma desteklenmiyor.`,
  moveNoDay: "Açık iş günü yok — masa taşınamaz.",
  moveFailed: (no: string | null) => `${checkLabel(no)}: masa taşıma yazılamadı`,
  moved: (source: string, target: string, no: string | null) => `${source} → ${target}: ${checkLabel(no)} taşındı.`,
  staleCheck: "Hesap bilgisi bayat — lütfen tekrar deneyin.",
  alreadyOpen: (no: string | null) => `${checkLabel(no)}: zaten açık — yeniden açma gerekmiyor.`,
  reasonRequired: "Yeniden açma sebebi zorunlu.",
  approverRequired: "Onaylayan bilgisi zorunlu.",
  otherOpenCheck: (no: string | null) => `${checkLabel(no)}: masada zaten başka açık bir hesap var — yeniden açılamaz.`,
  noClose: (no: string | null) => `${checkLabel(no)}: kapanış kaydı bulunamadı — yeniden açılamaz.`,
  reopenNoDay: "Açık iş günü yok — hesap yeniden açılamaz.",
  reopenOtherDay: (no: string | null) =>
    `${checkLabel(no)}: kapanmış bir iş gününe ait — yeniden açılamaz (günler arası düzeltme ayrı bir muhasebe kararıdır).`,
  reopenFailed: (no: string | null) => `${checkLabel(no)}: yeniden açılamadı`,
  reopened: (no: string | null) => `${checkLabel(no)} yeniden açıldı.`,
} as const;

export interface LineActionRequest {
  operationId: string;
  checkId: string;
  businessDayId: string;
  terminalId: string;
  actorId: string;
  targetLineEventId: string;
  quantity: number;
  reason: string;
  now: string;
}

export class LineAction {
  constructor(private readonly d: CheckServiceDeps) {}

  voidLine(r: LineActionRequest & { prepared?: boolean }): Promise<void> {
    const payload: Record<string, unknown> = { targetLineEventId: r.targetLineEventId, quantity: r.quantity, reason: r.reason };
    if (r.prepared !== undefined) payload.prepared = r.prepared;
    return this.write(r, "ticket_line_voided", payload);
  }

  giftLine(r: LineActionRequest & { approvedBy: string }): Promise<void> {
    const payload = { targetLineEventId: r.targetLineEventId, quantity: r.quantity, reason: r.reason, approvedBy: r.approvedBy };
    return this.write(r, "ticket_line_gifted", payload);
  }

  private async write(r: LineActionRequest, type: string, payload: Record<string, unknown>): Promise<void> {
    try {
      const env = { checkId: r.checkId, businessDayId: r.businessDayId, terminalId: r.terminalId, actorId: r.actorId, occurredAt: r.now };
      await this.d.events().append(checkEvent(env, r.operationId, type, payload));
    } catch (e) {
      this.d.log.warn(`[lineAction] ${type} yazılamadı (${r.checkId})`, e);
      throw e instanceof Error ? e : new Error(String(e));
    }
  }
}

export interface NamedTable {
  _id: string;
  name: string;
}

export interface MoveRequest {
  fromTable: NamedTable;
  toTable: NamedTable;
  projection: CheckProjection;
  toTableHasOpenCheck: boolean;
  terminalId: string;
  actorId: string;
  attemptId: string;
  reason?: string;
}

export class TableTransfer {
  constructor(private readonly d: CheckServiceDeps) {}

  async moveTable(r: MoveRequest): Promise<string> {
    const p = r.projection;
    const T = COMMAND_TEXTS;
    if (r.fromTable._id === r.toTable._id) return T.sameTable;
    if (p.status !== "open") return T.notOpen(p.checkNo);
    if (p.tableId !== r.fromTable._id) return T.staleSource(r.fromTable.name);
    if (r.toTableHasOpenCheck) return T.targetOccupied(r.toTable.name);
    try {
      const dayId = p.businessDayId ?? (await this.d.openDayId());
      if (dayId === null) return T.moveNoDay;
      const payload: Record<string, unknown> = { fromTableId: r.fromTable._id, toTableId: r.toTable._id };
      if (r.reason) payload.reason = r.reason;
      const env = { checkId: p.checkId, businessDayId: dayId, terminalId: r.terminalId, actorId: r.actorId, occurredAt: this.d.clock.nowIso() };
      await this.d.events().append(checkEvent(env, checkOperationIds.move(r.attemptId), "ticket_transferred", payload));
      return T.moved(r.fromTable.name, r.toTable.name, p.checkNo);
    } catch (e) {
      this.d.log.warn(`[tableTransfer] masa taşıma yazılamadı (${p.checkId})`, e);
      return failureText(e, T.moveFailed(p.checkNo));
    }
  }
}

export interface ReopenRequest {
  checkId: string;
  projection: CheckProjection;
  tableHasOtherOpenCheck: boolean;
  terminalId: string;
  actorId: string;
  approvedBy: string;
  reason: string;
  attemptId: string;
}

/** The latest applied close that no applied reopen undid yet. */
export function closeToReopen(projection: CheckProjection, events: readonly CheckEvent[]): string | null {
  const byId = new Map(events.map((e) => [e._id, e]));
  const undone = new Set<string>();
  for (const id of projection.appliedEventIds) {
    const e = byId.get(id);
    if (e?.eventType === "ticket_reopened") undone.add(e.payload.targetCloseEventId);
  }
  for (let i = projection.appliedEventIds.length - 1; i >= 0; i--) {
    const id = projection.appliedEventIds[i]!;
    if (byId.get(id)?.eventType === "ticket_closed" && !undone.has(id)) return id;
  }
  return null;
}

export class CheckReopen {
  constructor(private readonly d: CheckServiceDeps) {}

  async reopenCheck(r: ReopenRequest): Promise<string> {
    const p = r.projection;
    const T = COMMAND_TEXTS;
    if (p.checkId !== r.checkId) return T.staleCheck;
    if (p.status !== "closed") return T.alreadyOpen(p.checkNo);
    const reason = r.reason.trim();
    const approvedBy = r.approvedBy.trim();
    if (reason === "") return T.reasonRequired;
    if (approvedBy === "") return T.approverRequired;
    if (r.tableHasOtherOpenCheck) return T.otherOpenCheck(p.checkNo);
    try {
      const target = closeToReopen(p, await this.d.events().listForAggregate(p.checkId));
      if (target === null) return T.noClose(p.checkNo);
      const dayId = await this.d.openDayId();
      if (dayId === null) return T.reopenNoDay;
      if (p.businessDayId !== dayId) return T.reopenOtherDay(p.checkNo);
      const env = { checkId: p.checkId, businessDayId: dayId, terminalId: r.terminalId, actorId: r.actorId, occurredAt: this.d.clock.nowIso() };
      const payload = { targetCloseEventId: target, reason, approvedBy };
      await this.d.events().append(checkEvent(env, checkOperationIds.reopen(r.attemptId), "ticket_reopened", payload));
      return T.reopened(p.checkNo);
    } catch (e) {
      this.d.log.warn(`[checkReopen] yeniden açılamadı (${p.checkId})`, e);
      return failureText(e, T.reopenFailed(p.checkNo));
    }
  }
}

