import { describe, expect, it } from "vitest";
import { canSaveCredentials, credentialsSave, nicknameChange, passwordPlaceholder, TERMINAL_PAGE_TEXTS } from "..";

describe("terminal credentials: the password only in secure storage", () => {
  it("an empty password field sends no password (the stored one is kept) and the placeholder says so", () => {
    expect(credentialsSave({ url: " https://tsm ", email: " a@b.c ", vkn: " 123 ", password: "   " })).toEqual({ patch: { url: "https://tsm", email: "a@b.c", vkn: "123" } });
    expect(credentialsSave({ url: "u", email: "e", vkn: "", password: " yeni " })).toEqual({ patch: { url: "u", email: "e", vkn: "" }, password: "yeni" });
    expect(passwordPlaceholder(true)).toBe(TERMINAL_PAGE_TEXTS.storedPassword);
    expect(passwordPlaceholder(false)).toBe("Şifre girin");
  });

  it.each([
    [{ url: "u", email: "e", vkn: "", password: "" }, true],
    [{ url: "u", email: "  ", vkn: "123", password: "" }, false],
    [{ url: "", email: "e", vkn: "", password: "p" }, false],
  ])("Kaydet needs the URL and the e-mail: %o → %s", (f, ok) => {
    expect(canSaveCredentials(f)).toBe(ok);
  });

  it.each([
    ["the same nickname again", "Kasa 1", " Kasa 1 ", null],
    ["a cleared nickname", "Kasa 1", "   ", null],
    ["a new nickname, trimmed", "Kasa 1", " Bar ", "Bar"],
    ["a first nickname", undefined, "Bar", "Bar"],
  ])("%s", (_n, stored, typed, sent) => {
    expect(nicknameChange(stored, typed)).toBe(sent);
  });
});
