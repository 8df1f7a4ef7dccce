// The open business day, in one place: the read model's state when it holds the primary's authority, else the
// stored day events folded. The stored fold is read rather than a read model that may not have seen a close yet, so
// a write is never judged against a day that already ended.
import type { BusinessDayState } from "../../domain/business-day/fold";

/** The id of the day `state` has open; none when it has no open day (or there is no state). */
export const openDayIdOf = (state: { status: string; currentBusinessDayId: string | null } | null | undefined): string | null =>
  state?.status === "open" ? state.currentBusinessDayId : null;

export interface BusinessDaySources {
  /** The read model's state when it holds the primary's authority; none otherwise. */
  authoritative(): BusinessDayState | null;
  /** The stored day events folded. */
  stored(): Promise<BusinessDayState>;
}

export interface OpenDay {
  state(): Promise<BusinessDayState>;
  openDayId(): Promise<string | null>;
}

export function openDay(sources: BusinessDaySources): OpenDay {
  const state = async () => sources.authoritative() ?? (await sources.stored());
  return { state, openDayId: async () => openDayIdOf(await state()) };
}
