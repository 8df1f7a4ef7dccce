// What the satellite's lock offers: a takeover only while its primary is unreachable and the internet is there
// (the platform must accept it), a new pairing only when the primary revoked it.
import type { LockState } from "../../services/satellite-lock";

export interface LockOffers {
  locked: boolean;
  reason: Extract<LockState, { kind: "locked" }>["reason"] | null;
  canTakeOver: boolean;
  canRePair: boolean;
}

export function lockOffers(link: LockState, internetReachable: boolean): LockOffers {
  const reason = link.kind === "locked" ? link.reason : null;
  return {
    locked: link.kind === "locked",
    reason,
    canTakeOver: reason === "primary-unreachable" && internetReachable,
    canRePair: reason === "revoked",
  };
}

/** An open takeover dialog closes when the link moves to anything but an unreachable primary. */
export function keepsTakeoverOpen(link: LockState): boolean {
  return link.kind === "locked" && link.reason === "primary-unreachable";
}

/** While the primary is unreachable a rejoin is tried on each tick, unless the takeover dialog is open or busy. */
export function rejoinDue(link: LockState, dialog: { open: boolean; busy: boolean }): boolean {
  return keepsTakeoverOpen(link) && !dialog.open && !dialog.busy;
}

export const REJOIN_INTERVAL_MS = 10_000;
