import { describe, expect, it } from "vitest";
import { discoveryActionArea, screenFor, takeoverStatusLines, type ViewFacts } from "../view-switch";

const facts = (over: Partial<ViewFacts> = {}): ViewFacts => ({
  hasSession: true,
  firstSyncPending: false,
  orderEntryHasTable: true,
  paymentHasTableAndCheck: true,
  ...over,
});

describe("the root shows the wrong screen", () => {
  const cases: [string, Partial<ViewFacts>, string | null][] = [
    ["auth", { hasSession: false }, "auth"],
    ["select", { hasSession: false }, "role-select"],
    ["discover", {}, "primary-discovery"],
    ["staff-login", { firstSyncPending: true }, "loading"],
    ["staff-login", {}, "staff-login"],
    ["staff-login", { hasSession: false }, null],
    ["home", { firstSyncPending: true }, "home"],
    ["home", { hasSession: false }, null],
    ["dashboard", { firstSyncPending: true }, "loading"],
    ["dashboard", {}, "dashboard"],
    ["settings", { hasSession: false }, "settings"],
    ["end-day", {}, "end-day"],
    ["order-entry", { orderEntryHasTable: false }, null],
    ["order-entry", {}, "order-entry"],
    ["payment", { paymentHasTableAndCheck: false }, null],
    ["payment", {}, "payment"],
    ["somewhere", {}, null],
  ];
  it.each(cases)("%s with %j", (view, over, screen) => {
    expect(screenFor(view, facts(over))).toBe(screen);
  });

  it("discovery shows one action area, a blocked reset before a takeover before registration", () => {
    expect(discoveryActionArea({ resetBlocked: true, takeoverRequired: true, satelliteRegistered: false })).toBe("local-data-discard");
    expect(discoveryActionArea({ resetBlocked: false, takeoverRequired: true, satelliteRegistered: false })).toBe("takeover");
    expect(discoveryActionArea({ resetBlocked: false, takeoverRequired: false, satelliteRegistered: false })).toBe("register-satellite");
    expect(discoveryActionArea({ resetBlocked: false, takeoverRequired: false, satelliteRegistered: true })).toBe("none");
  });

  it("the takeover lines name the stored platform device", () => {
    expect(takeoverStatusLines("Kasa 1")[0]).toEqual({ label: "Tezgaro Hesabı", text: "Bağlı · Kasa 1", tone: "ok" });
    expect(takeoverStatusLines(null).map((l) => [l.text, l.tone])).toEqual([
      ["Kayıtlı hesap yok", "muted"],
      ["Önceki ana kasadan kalma kayıt var", "warn"],
      ["Açık ana kasa bulunamadı", "muted"],
    ]);
  });
});
