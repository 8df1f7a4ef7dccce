import { describe, expect, it } from "vitest";
import { foldBusinessDay, type BusinessDayState } from "../../../domain/business-day/fold";
import { openDay } from "..";

const none = foldBusinessDay([]);
const openOn = (id: string): BusinessDayState => ({ ...none, status: "open", currentBusinessDayId: id });

describe("the open day", () => {
  it("prefers the primary's authority and reads the store only without it", async () => {
    let authority: BusinessDayState | null = openOn("bd-authority");
    let storeReads = 0;
    const day = openDay({
      authoritative: () => authority,
      stored: async () => {
        storeReads++;
        return openOn("bd-stored");
      },
    });
    expect(await day.openDayId()).toBe("bd-authority");
    expect(storeReads).toBe(0);
    authority = null;
    expect(await day.openDayId()).toBe("bd-stored");
    expect(storeReads).toBe(1);
  });

});
