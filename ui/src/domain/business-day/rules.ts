// Opening and closing the day, and the guard that keeps check events inside the open day.
import { z } from "zod";
import { ClosedBusinessDayError } from "../../shared/error-kinds";
import { nonNegInt, text } from "../documents/primitives";
import { assertOperationId, eventId } from "../events/streams";
import type { CheckProjection } from "../check/projection-types";
import type { BusinessDayState } from "./fold";

export const BUSINESS_DAY_TEXTS = {
  notPrimary: "Bu aksiyon yalnız Primary terminalden yapılabilir.",
  alreadyOpen: "Zaten açık bir iş günü var — önce kapatılmalı.",
  nothingToClose: "Açık bir iş günü yok — kapatılacak bir şey bulunamadı.",
  noOpenDay: "Açık iş günü yok. Önce Primary'de İş Günü Aç.",
  otherDay: "Bu iş günü kapandı. Kapanmış güne ödeme, iptal, iade dahil hiçbir işlem yapılamaz.",
  closedCheck: "Bu hesap kapanmış bir iş gününe ait. Kapanmış güne ödeme, iptal, iade dahil hiçbir işlem yapılamaz.",
} as const;

const LISTED_CHECKS = 5;

export function openChecksText(checks: readonly Pick<CheckProjection, "checkNo">[]): string {
  const n = checks.length;
  const names = checks.slice(0, LISTED_CHECKS).map((c) => (c.checkNo ? `#${c.checkNo}` : "#?")).join(", ");
  const more = n > LISTED_CHECKS ? ` ve ${n - LISTED_CHECKS} hesap daha` : "";
  return `${n} açık adisyon var (${names}${more}) — iş günü kapatılamaz, önce hepsi ödenmeli/kapatılmalı.`;
}

/** The open day's id from the best source at hand: the primary's authority, the read model, the fold. */
export function openBusinessDayId(
  ...sources: (Pick<BusinessDayState, "status" | "currentBusinessDayId"> | null | undefined)[]
): string | null {
  const best = sources.find((s) => s !== null && s !== undefined);
  return best && best.status === "open" ? best.currentBusinessDayId : null;
}

export function belongsToAnotherDay(check: Pick<CheckProjection, "businessDayId">, state: BusinessDayState): boolean {
  if (check.businessDayId === null) return false;
  return state.status !== "open" || state.currentBusinessDayId !== check.businessDayId;
}

export const isWorkableOpenCheck = (c: CheckProjection, s: BusinessDayState): boolean =>
  c.status === "open" && !belongsToAnotherDay(c, s);
export const isFrozenOpenCheck = (c: CheckProjection, s: BusinessDayState): boolean =>
  c.status === "open" && belongsToAnotherDay(c, s);

export interface DayEventInput {
  operationId: string;
  eventType: "business_day_opened" | "business_day_closed";
  terminalId: string;
  actorId: string;
  payload: Record<string, unknown>;
}

const dayEventInputSchema = z.discriminatedUnion("eventType", [
  z.strictObject({ operationId: text, eventType: z.literal("business_day_opened"), terminalId: text, actorId: text, payload: z.strictObject({ label: text }) }),
  z.strictObject({
    operationId: text,
    eventType: z.literal("business_day_closed"),
    terminalId: text,
    actorId: text,
    payload: z.strictObject({ targetOpenEventId: text, openCheckCount: nonNegInt }),
  }),
]);

export function buildBusinessDayEvent(input: DayEventInput, occurredAt: string) {
  assertOperationId(input.operationId);
  dayEventInputSchema.parse(input);
  return {
    _id: eventId("business_day_events", input.operationId),
    type: "business_day_event" as const,
    db_name: "business_day_events" as const,
    schemaVersion: 1 as const,
    operationId: input.operationId,
    eventType: input.eventType,
    terminalId: input.terminalId,
    actorId: input.actorId,
    occurredAt,
    payload: input.payload,
  };
}
export type BusinessDayEvent = ReturnType<typeof buildBusinessDayEvent>;

export interface DayContext {
  role?: string | null;
  append(event: BusinessDayEvent): Promise<unknown>;
  nowIso(): string;
  newOperationId(): string;
  terminalId: string;
  actorId: string;
}
export type DayResult<T = object> = ({ ok: true } & T) | { ok: false; error: string };

const notPrimary = (ctx: DayContext): boolean => ctx.role !== undefined && ctx.role !== null && ctx.role !== "primary";

export async function openBusinessDay(state: BusinessDayState, ctx: DayContext): Promise<DayResult<{ businessDayId: string }>> {
  if (notPrimary(ctx)) return { ok: false, error: BUSINESS_DAY_TEXTS.notPrimary };
  if (state.status === "open") return { ok: false, error: BUSINESS_DAY_TEXTS.alreadyOpen };
  const now = ctx.nowIso();
  // The label is the UTC date of the opening, as every terminal has always written it.
  const event = buildBusinessDayEvent(
    { operationId: ctx.newOperationId(), eventType: "business_day_opened", terminalId: ctx.terminalId, actorId: ctx.actorId, payload: { label: now.slice(0, 10) } },
    now,
  );
  await ctx.append(event);
  return { ok: true, businessDayId: event._id };
}

export async function closeBusinessDay(state: BusinessDayState, checks: readonly CheckProjection[], ctx: DayContext): Promise<DayResult> {
  if (notPrimary(ctx)) return { ok: false, error: BUSINESS_DAY_TEXTS.notPrimary };
  if (state.status !== "open" || !state.currentBusinessDayId) return { ok: false, error: BUSINESS_DAY_TEXTS.nothingToClose };
  const workable = checks.filter((c) => isWorkableOpenCheck(c, state));
  if (workable.length > 0) return { ok: false, error: openChecksText(workable) };
  await ctx.append(
    buildBusinessDayEvent(
      {
        operationId: ctx.newOperationId(),
        eventType: "business_day_closed",
        terminalId: ctx.terminalId,
        actorId: ctx.actorId,
        payload: { targetOpenEventId: state.currentBusinessDayId, openCheckCount: 0 },
      },
      ctx.nowIso(),
    ),
  );
  return { ok: true };
}

/** The members of a check event the guard reads. */
export interface GuardedEvent {
  operationId: string;
  aggregateId: string;
  businessDayId: string;
  eventType: string;
}

export type GuardVerdict = { kind: "append" } | { kind: "alreadyRecorded" } | { kind: "refuse"; error: ClosedBusinessDayError };

/**
 * The guard over one call's events: the open day (resolved once), each check's business day from its stored
 * events (looked up once per check), and the operation ids already stored. The first refusal decides the batch:
 * a refusal of operations all already stored is a retry of an earlier success.
 */
export function judgeCheckEvents(
  openDayId: string | null,
  events: readonly GuardedEvent[],
  checkDayOf: (checkId: string) => string | null,
  stored: ReadonlySet<string>,
): GuardVerdict {
  const days = new Map<string, string | null>();
  for (const e of events) {
    const refusal = refusalOf(openDayId, e, (id) => {
      if (!days.has(id)) days.set(id, checkDayOf(id));
      return days.get(id) ?? null;
    });
    if (refusal === null) continue;
    if (events.every((x) => stored.has(x.operationId))) return { kind: "alreadyRecorded" };
    return { kind: "refuse", error: new ClosedBusinessDayError(refusal) };
  }
  return { kind: "append" };
}

function refusalOf(openDayId: string | null, e: GuardedEvent, checkDayOf: (checkId: string) => string | null): string | null {
  if (openDayId === null) return BUSINESS_DAY_TEXTS.noOpenDay;
  if (e.businessDayId !== openDayId) return BUSINESS_DAY_TEXTS.otherDay;
  if (e.eventType === "ticket_opened") return null;
  const day = checkDayOf(e.aggregateId);
  return day === null || day === openDayId ? null : BUSINESS_DAY_TEXTS.closedCheck;
}
