import { describe, expect, it } from "vitest";
import { discardConfirmable, discoveryView, enrolmentSubmission, parseManualAddress, pinInput, takeoverConfirmable, unsentReportRows } from "..";

describe("onboarding fields as they are typed", () => {
  it.each([
    ["12a34", "1234"],
    ["12345", "1234"],
    [" 4 8 2 9 ", "4829"],
    ["abc", ""],
  ])("a PIN typed %s shows %s", (typed, shown) => {
    expect(pinInput(typed)).toBe(shown);
  });

  it("the enrolment form submits trimmed code and name, and nothing for a blank name", () => {
    expect(enrolmentSubmission(" abcd-1234 ", " Kasa 1 ")).toEqual({ code: "ABCD-1234", name: "Kasa 1" });
    expect(enrolmentSubmission("ABCD-1234", "   ")).toBeNull();
    expect(enrolmentSubmission("", "Kasa 1")).toBeNull();
  });

  it("a database address typed by hand connects to its host and port, untouched until pairing", () => {
    expect(parseManualAddress("http://192.168.1.35:5984/alldata")).toEqual({ ip: "192.168.1.35", port: 5984 });
  });

  it("a takeover cannot be confirmed offline whatever is typed", () => {
    expect(takeoverConfirmable({ pin: "4829", busy: false, internetReachable: false })).toBe(false);
    expect(takeoverConfirmable({ pin: "4829", busy: false, internetReachable: true })).toBe(true);
    expect(takeoverConfirmable({ pin: "", busy: false, internetReachable: true })).toBe(false);
    expect(discardConfirmable({ pin: "", busy: false })).toBe(false);
  });
});

describe("the discovery screen shows the first matching state", () => {
  const base = { isDiscovering: false, candidate: null as unknown, pairError: "", takeoverRequired: false, resetBlocked: false };
  it.each([
    [{ ...base, isDiscovering: true, takeoverRequired: true }, "searching"],
    [{ ...base, candidate: { ip: "x" }, pairError: "reddedildi" }, "pair-failed"],
    [{ ...base, takeoverRequired: true, pairError: "x", candidate: {} }, "takeover"],
    [{ ...base, resetBlocked: true }, "discard"],
    [base, "not-found"],
  ])("%j → %s", (facts, view) => {
    expect(discoveryView(facts)).toBe(view);
  });
});

describe("the unsent-records rows", () => {
  it("names each check, and shows counts and totals only above zero", () => {
    const rows = unsentReportRows(
      { checks: [{ checkId: "c1", label: "", eventCount: 2, paymentKurus: 1500 }, { checkId: "c2", label: "Bahçe 1", eventCount: 1, paymentKurus: 0 }], dayEventCount: 1, cashboxCount: 0, paymentKurus: 1500 },
      (k) => `${k / 100} TL`,
    );
    expect(rows).toEqual([
      { label: "Hesap", value: "(2 işlem) ödeme 15 TL" },
      { label: "Bahçe 1", value: "(1 işlem)" },
      { label: "Gün açma/kapama", value: "1" },
      { label: "Toplam ödeme", value: "15 TL" },
    ]);
  });
});
