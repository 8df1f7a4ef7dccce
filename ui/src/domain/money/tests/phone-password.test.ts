import { describe, expect, it } from "vitest";
import { COMMON_PASSWORDS } from "../common-passwords";
import { commonPasswordVariants, foldPassword, PASSWORD_TEXTS, passwordPolicyError } from "../password";
import { INVALID_PHONE_TEXT, normaliseMobile, normalisePhone, phoneEntryError } from "../phone";

describe("phone numbers", () => {
  it.each([
    ["0 (532) 123-45-67", "+905321234567", "+905321234567"],
    ["5321234567", "+905321234567", "+905321234567"],
    ["+4915112345678", "+4915112345678", "+4915112345678"],
    ["0212 345 67 89", undefined, "+902123456789"],
    ["0850 123 45 67", undefined, "+908501234567"],
    ["0612 345 67 89", undefined, undefined],
    ["0500 000 00 0", undefined, undefined],
    ["+0123456789", undefined, undefined],
  ] as [string, string | undefined, string | undefined][])(
    "%j is read as mobile %j and phone %j",
    (raw, mobile, phone) => {
      expect(normaliseMobile(raw)).toBe(mobile);
      expect(normalisePhone(raw)).toBe(phone);
    },
  );

  it("an empty entry is valid, a bad one shows the Turkish hint", () => {
    expect(phoneEntryError("  ")).toBeUndefined();
    expect(phoneEntryError("12")).toBe(INVALID_PHONE_TEXT);
  });
});

describe("password rules", () => {
  it.each([
    ["Ab1!xyz", PASSWORD_TEXTS.tooShort],
    ["AAAAAAAA", PASSWORD_TEXTS.oneCharacter],
    ["12345678", PASSWORD_TEXTS.sequence],
    ["HGFEDCBA", PASSWORD_TEXTS.sequence],
    ["Kahve12345!", PASSWORD_TEXTS.common],
    ["Limonata12345!", undefined],
    ["abababab", PASSWORD_TEXTS.shortPattern],
    ["xk9zxk9z", PASSWORD_TEXTS.shortPattern],
    ["asdfghjk", PASSWORD_TEXTS.keyboard],
    ["POIUYTRE", PASSWORD_TEXTS.keyboard],
    ["qazwsxedcr", PASSWORD_TEXTS.keyboard],
    ["mmasdfghkk", undefined],
    ["İstanbul1", PASSWORD_TEXTS.common],
    ["Galatasaray!!", PASSWORD_TEXTS.common],
    ["p@ssw0rd99", PASSWORD_TEXTS.common],
    ["Çiçek Bahçesi 19", undefined],
  ])("%j gets the first failing rule's reason", (password, reason) => {
    expect(passwordPolicyError(password)).toBe(reason);
  });

  it("folding and variants look İstanbul1 up as istanbul1, istanbul and istanbuli", () => {
    expect(foldPassword("İSTANBUL 1")).toBe("istanbul1");
    expect(commonPasswordVariants("istanbul1").sort()).toEqual(["istanbul", "istanbul1", "istanbuli"]);
  });

  it("the common list keeps its size and shape", () => {
    expect(COMMON_PASSWORDS.size).toBe(313);
    for (const entry of COMMON_PASSWORDS) expect(entry).toMatch(/^[^A-Z\s]{5,16}$/);
  });
});
