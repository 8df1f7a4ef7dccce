import { describe, expect, it } from "vitest";
import { archiveUploadReply, cloudHeartbeatReport, isCardPaymentInProgress, pairingCode, purgeFailed, validateReply } from "../contracts";
import { menuAvailability } from "../menu-availability";

const purge = { mode: "on", candidates: 3, deleted: 2, alreadyDeleted: 0, missing: 0, skipped: 1, failed: 0 };

describe("contracts", () => {
  it.each([
    [archiveUploadReply, { created: true, purge }, true],
    [archiveUploadReply, { created: true, purge: { ...purge, extra: 1 } }, false],
    [archiveUploadReply, { created: true, purge: { ...purge, failed: -1 } }, false],
    [pairingCode, { code: "123456", expiresAt: "2026-03-31T23:00:00+03:00" }, true],
    [pairingCode, { code: "123456", expiresAt: "yarın" }, false],
    [cloudHeartbeatReport, { reportedAt: "2026-03-31T20:00:00Z", satellites: [{ deviceId: "d", name: "n", tokenHash: "a".repeat(64) }] }, true],
    [cloudHeartbeatReport, { reportedAt: "2026-03-31T20:00:00Z", satellites: [{ deviceId: "d", name: "n", tokenHash: "A".repeat(64) }] }, false],
  ])("a reply is used only when it matches its contract (%#)", (schema, reply, ok) => {
    expect(validateReply("reply", schema, reply).ok).toBe(ok);
  });

  it("a purge failed when it reports an error or a failed deletion", () => {
    expect([purgeFailed({ ...purge, mode: "on" }), purgeFailed({ ...purge, mode: "on", failed: 1 }), purgeFailed({ ...purge, mode: "on", error: "x" })]).toEqual([false, true, true]);
  });

  const now = Date.parse("2026-03-31T20:10:00Z");
  it.each([
    ["PROCESSING", "2026-03-31T20:07:00Z", true],
    ["PROVIDER_APPROVED", "2026-03-31T20:07:00Z", true],
    ["PROCESSING", "2026-03-31T20:06:59Z", false],
    ["APPROVED", "2026-03-31T20:09:00Z", false],
    ["PROCESSING", "bozuk", false],
  ])("a %s intent updated at %s is in progress: %s", (status, updatedAt, want) => {
    expect(isCardPaymentInProgress({ status, updatedAt }, now)).toBe(want);
  });

  it("availability hides products and categories by override and marks inactive products unorderable", () => {
    const products = [
      { _id: "p1", cat_id: "c1", status: 1 },
      { _id: "p2", cat_id: "c2", status: 1 },
      { _id: "p3", cat_id: "c1", status: 2 },
      { _id: "", cat_id: "c2", status: 0 },
    ];
    const overrides = [{ category_id: "c2", is_hidden: true }, { product_id: "p1", is_hidden: false }, { product_id: "p9", is_hidden: true }, { product_id: "", is_hidden: true }];
    const a = menuAvailability(products, overrides);
    expect([[...a.hidden].sort(), [...a.unavailable], [...a.unorderable].sort()]).toEqual([["p2", "p9"], ["p3"], ["p2", "p3", "p9"]]);
  });
});
