import { describe, expect, it, vi } from "vitest";
import { KitchenLanCard, remainingLabel } from "..";

describe("a LAN kitchen code counts down and expires without a reload", () => {
  it("ticks each second to its expiry, then says so", async () => {
    let now = Date.parse("2026-01-05T09:00:00.000Z");
    const hub = { createKitchenLanCode: vi.fn(async () => ({ code: "AB12-CD34", expiresAt: "2026-01-05T09:10:00.000Z" })), listKitchenLanDevices: async () => [], revokeKitchenLanDevice: async () => true };
    const card = new KitchenLanCard({ hub: () => hub, primary: () => true, address: () => "http://198.18.0.1:5984/kitchen", nowMs: () => now });
    await card.generateCode();
    expect([card.code.get(), card.remaining.get(), card.codeExpired.get()]).toEqual(["AB12-CD34", "10:00", false]);
    now += 599_000;
    card.tick();
    expect(card.remaining.get()).toBe("0:01");
    now += 1_000;
    card.tick();
    expect(card.codeExpired.get()).toBe(true);
  });

  it.each([[0, "0:00"], [61_000, "1:01"], [1, "0:01"]])("%i ms left reads %s", (ms, text) => {
    expect(remainingLabel(ms)).toBe(text);
  });
});
