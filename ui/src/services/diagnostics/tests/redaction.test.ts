import { describe, expect, it } from "vitest";
import { isSensitiveName, redact, REDACTION_RULES } from "../redaction";

const JWT = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NSJ9.c2lnbmF0dXJlLXBhcnQ";

describe("redaction masks every secret and personal datum a log line may carry", () => {
  it.each([
    ["an e-mail beside a URL query", "mail ali.veli@ornek.com.tr gitti: https://api.ornek.com/v1/x?card=4111111111111111&k=1 tamam",
      "mail [eposta] gitti: https://api.ornek.com/v1/x?[sorgu] tamam"],
    ["an absolute path's query", "GET /alldata/_changes?since=12&key=abc ok", "GET /alldata/_changes?[sorgu] ok"],
    ["URL credentials", "bağlan http://admin:s3cr3t@127.0.0.1:5984/alldata", "bağlan http://[gizli]@127.0.0.1:5984/alldata"],
    ["a bearer token", "istek Bearer abcdefgh12345678 gitti", "istek Bearer [gizli] gitti"],
    ["an authorization header: the scheme's word goes with the value", "Authorization: Bearer abcdefgh12345678", "Authorization: [gizli] [gizli]"],
    ["a device token in text", "başlık Device Zx9-aaaaBBBB_cc gönderildi", "başlık Device [gizli] gönderildi"],
    ["a JWT", `token geldi ${JWT} sonra`, "token geldi [gizli] sonra"],
    ["a platform token", "anahtar tzd_Ab12Cd34Ef56 kaydedildi", "anahtar [gizli] kaydedildi"],
    ["a JSON password", '{"password": "hunter22", "name": "Ali"}', '{"password": "[gizli]", "name": "Ali"}'],
    ["a key=value list", "pin=1234&table=7; x_token=abcd efg", "pin=[gizli]&table=7; x_token=[gizli] efg"],
    ["an access token before the word token", "access_token=zzz", "access_token=[gizli]"],
    ["a Luhn card number with spaces, separator kept", "kart 4111 1111 1111 1111 - onay", "kart [kart] - onay"],
    ["a 16-digit number failing Luhn", "sipariş 4111111111111112 tamam", "sipariş 4111111111111112 tamam"],
    ["a phone with +90", "ara +90 532 123 45 67 lütfen", "ara [telefon] lütfen"],
    ["a phone with brackets", "tel (212) 555-12-34", "tel [telefon]"],
    ["a valid identity number", "tckn 10000000146 yazıldı", "tckn [kimlik] yazıldı"],
    ["an invalid identity number", "no 10000000147 yazıldı", "no 10000000147 yazıldı"],
    ["a word that only contains a key", "shipping=fast", "shipping=fast"],
  ])("%s", (_name, input, expected) => {
    expect(redact(input, 500)).toBe(expected);
  });

  it("cuts a long result to the limit and marks the cut; takes at most twice the limit first", () => {
    expect(redact("a".repeat(20), 10)).toBe("a".repeat(10) + "…");
    expect(redact("a".repeat(10), 10)).toBe("a".repeat(10));
    // A secret that begins beyond twice the limit is never looked at, and never shown either.
    expect(redact("x".repeat(25) + " password=hunter22", 10)).toBe("x".repeat(10) + "…");
  });

  it("the rules run in their order: a card number inside a URL query goes with the query", () => {
    expect(REDACTION_RULES.map((r) => r.name)).toEqual([
      "url-credentials", "url-query", "auth-scheme", "platform-token", "jwt", "key-value", "email", "card", "phone", "identity-number",
    ]);
    expect(redact("https://x.example/pay?pan=4111111111111111", 500)).toBe("https://x.example/pay?[sorgu]");
  });
});

describe("sensitive member names", () => {
  it.each([
    ["password", true], ["userPassword", true], ["inposPassword", true], ["apiKey", true], ["api-key", true],
    ["privateKey", true], ["sessionId", true], ["authToken", true], ["pin", true], ["staffPin", true],
    ["cardNumber", true], ["iban", true], ["tckn", true], ["şifre", true], ["cookieJar", true],
    ["shipping", false], ["syncPending", false], ["appVersion", false], ["deviceKind", false], ["author", false],
  ])("%s → %s", (name, sensitive) => {
    expect(isSensitiveName(name)).toBe(sensitive);
  });
});
