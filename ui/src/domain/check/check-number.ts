/** FNV-1a 32 over UTF-16 code units, so every engine and the native side name a terminal alike. */
export function terminalHash(terminalId: string): string {
  let h = 2166136261;
  for (let i = 0; i < terminalId.length; i++) {
    h ^= terminalId.charCodeAt(i);
    h = Math.imul(h, 16777619) >>> 0;
  }
  return h.toString(16).padStart(8, "0");
}

export function formatCheckNumber(terminalId: string, sequence: number): string {
  return `T${terminalHash(terminalId)}-${String(sequence).padStart(4, "0")}`;
}

/** The sequence in a check number's text: decimal digits only ("1e3", "0x10", " 7" and "" give none). */
const SEQUENCE_DIGITS = /^\d+$/;

function sequenceOf(checkNo: unknown): number | undefined {
  if (typeof checkNo === "number") return Number.isFinite(checkNo) ? checkNo : undefined;
  if (typeof checkNo !== "string") return undefined;
  const tail = checkNo.slice(checkNo.lastIndexOf("-") + 1);
  if (!SEQUENCE_DIGITS.test(tail)) return undefined;
  const n = Number(tail);
  return Number.isFinite(n) ? n : undefined;
}

interface OpeningLike {
  eventType: string;
  terminalId: string;
  businessDayId?: unknown;
  payload: Record<string, unknown>;
}

export function nextCheckSequence(events: readonly OpeningLike[], terminalId: string, businessDayId?: string): number {
  let highest = 0;
  for (const e of events) {
    if (e.eventType !== "ticket_opened" || e.terminalId !== terminalId) continue;
    if (businessDayId !== undefined && e.businessDayId !== businessDayId) continue;
    const s = sequenceOf(e.payload.checkNo);
    if (s !== undefined && s > highest) highest = s;
  }
  return highest + 1;
}

export function nextCheckNumber(events: readonly OpeningLike[], terminalId: string, businessDayId?: string): string {
  return formatCheckNumber(terminalId, nextCheckSequence(events, terminalId, businessDayId));
}
