import { describe, expect, it } from "vitest";
import type { LockState } from "../../../services/satellite-lock";
import { keepsTakeoverOpen, lockOffers, rejoinDue } from "..";

const unreachable: LockState = { kind: "locked", reason: "primary-unreachable" };

describe("the satellite lock's offers (terminal)", () => {
  it.each<[LockState, boolean, boolean, boolean]>([
    [unreachable, true, true, false],
    [unreachable, false, false, false],
    [{ kind: "locked", reason: "revoked" }, true, false, true],
    [{ kind: "locked", reason: "no-network" }, true, false, false],
    [{ kind: "linked" }, true, false, false],
  ])("%j with internet %s: takeover %s, re-pair %s", (link, internet, takeOver, rePair) => {
    expect(lockOffers(link, internet)).toMatchObject({ canTakeOver: takeOver, canRePair: rePair, locked: link.kind === "locked" });
  });

  it("the takeover stays open only while the primary is unreachable; rejoins wait for a closed dialog", () => {
    expect(keepsTakeoverOpen(unreachable)).toBe(true);
    expect(keepsTakeoverOpen({ kind: "linked" })).toBe(false);
    expect(keepsTakeoverOpen({ kind: "locked", reason: "revoked" })).toBe(false);
    expect(rejoinDue(unreachable, { open: false, busy: false })).toBe(true);
    expect(rejoinDue(unreachable, { open: true, busy: false })).toBe(false);
    expect(rejoinDue(unreachable, { open: false, busy: true })).toBe(false);
  });
});
