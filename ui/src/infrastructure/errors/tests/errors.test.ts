import { beforeEach, describe, expect, it } from "vitest";
import { SatelliteLockedError, UserFacingError } from "../../../shared/error-kinds";
import { InfraError, PosSwallowedError, PrinterError, infraErrorFromStatus } from "../error-kinds";
import { FALLBACK_MESSAGE, NATIVE_ERROR_CODES, normaliseError } from "../normalise";
import { setErrorReporter, swallow, SWALLOW_SITES } from "../swallow";
import { CLASS_TEXTS, errorClass, isNotFound, terminalText, userText } from "../user-texts";
import { resetLog, logSnapshot } from "../../log/log";
import { installPlatformRuntime } from "../../runtime/platform-runtime";
import { manualRuntime } from "../../runtime/manual-runtime";

beforeEach(() => {
  installPlatformRuntime(manualRuntime());
  resetLog();
  setErrorReporter(null);
});

describe("normalisation gives the wrong category", () => {
  const cases: [string, unknown, { code: string; message?: string; status?: number }][] = [
    ["native code with detail", { code: "lan_primary_not_found", detail: "Ana yok" }, { code: "primary_not_found", message: "Ana yok" }],
    ["native code without detail", { code: "secure_key_file" }, { code: "unknown", message: "secure_key_file" }],
    [
      "by-text code: the detail decides, status from (HTTP nnn)",
      { code: "lan_server", detail: "Sunucuya ulaşılamadı (HTTP 503)" },
      { code: "lan_unreachable", message: "Sunucuya ulaşılamadı (HTTP 503)", status: 503 },
    ],
    ["by-text code with a timeout detail", { code: "inpos_http", detail: "request timed out" }, { code: "timeout" }],
    ["unknown code falls to the text", { code: "weird", message: "Failed to fetch" }, { code: "network" }],
    ["message, reason and detail joined", { message: "a", reason: "b", detail: "c" }, { code: "unknown", message: "a b c" }],
    ["no text at all", { code: "weird" }, { code: "unknown", message: FALLBACK_MESSAGE }],
    ["plain text failure", "Eşleştirme anahtarı reddedildi", { code: "pairing_rejected" }],
    ["pairing rejected in any case", "EŞLEŞTİRME ANAHTARI REDDEDİLDİ", { code: "pairing_rejected" }],
    ["identity", "Sunucu kimliği doğrulanamadı", { code: "pairing_identity" }],
    ["primary not found text", "Ana Kasa bulunamadı", { code: "primary_not_found" }],
    ["upstream", "Upstream erişilemez", { code: "lan_unreachable" }],
    ["conflict by status", { status: 409, message: "x" }, { code: "conflict", status: 409 }],
    ["conflict by text", "Document update conflict", { code: "conflict" }],
    ["permission by name", { name: "forbidden", message: "x" }, { code: "permission" }],
    ["not found by status in text", "Kayıt yok (HTTP 404)", { code: "not_found", status: 404 }],
    ["first (HTTP nnn) group wins", "a (HTTP 404) b (HTTP 409)", { code: "not_found", status: 404 }],
    ["timeout by status 504", { status: 504, message: "x" }, { code: "timeout" }],
    ["the native time-out text", "printer_send: Connection timed out", { code: "timeout" }],
    ["the HTTP client's time-out text", "Timeout was reached", { code: "timeout" }],
    [
      "an argument named timeoutSecs is no time-out",
      "invalid args `timeoutSecs` for command `discover_satellite_peers`: invalid type: floating point `1.5`, expected u64",
      { code: "unknown" },
    ],
    ["an argument refusal mentioning a time-out is none", "invalid args `options` for command `x`: timed out", { code: "unknown" }],
    ["a code named constructor is no native code", { code: "constructor", message: "x" }, { code: "unknown", message: "x" }],
    ["a code named toString is no native code", { code: "toString", detail: "y" }, { code: "unknown", message: "y" }],
    ["a code named __proto__ is no native code", { code: "__proto__" }, { code: "unknown", message: FALLBACK_MESSAGE }],
    ["zaman aşımı", "İstek ZAMAN AŞIMI", { code: "timeout" }],
    ["ETIMEDOUT", { code: "ETIMEDOUT", message: "x" }, { code: "timeout" }],
    ["network by code", { code: "ECONNRESET", message: "x" }, { code: "network" }],
    ["network by Turkish text", "Yazıcıya ulaşılamadı", { code: "network" }],
    ["network by upper-case English text", "LOAD FAILED", { code: "network" }],
    ["a status outside the table", { status: 503, message: "busy" }, { code: "unknown", status: 503 }],
    ["pairing rule comes before status", { status: 401, message: "Eşleştirme anahtarı reddedildi" }, { code: "pairing_rejected" }],
  ];
  it.each(cases)("%s", (_name, failure, expected) => {
    const e = normaliseError(failure);
    expect(e).toBeInstanceOf(InfraError);
    expect(e).toMatchObject(expected);
    expect(e.cause).toBe(failure);
  });

  it("the native codes and their categories are exactly these", () => {
    expect(NATIVE_ERROR_CODES).toEqual({
  secure_key_random: "unknown",
  secure_key_keyring: "unknown",
  secure_key_file: "unknown",
  secure_key_data_dir: "unknown",
  lan_primary_not_found: "primary_not_found",
  lan_sync_target_not_found: "unknown",
  lan_server_not_running: "unknown",
  external_url_blocked: "unknown",
  lan_server: "by_text",
  lan_mdns: "by_text",
  lan_tenant_check: "by_text",
  app_data: "by_text",
  local_ip: "by_text",
  external_url_failed: "by_text",
  command_worker: "by_text",
  inpos_url_rejected: "unknown",
  inpos_token_missing: "unknown",
  inpos_client: "by_text",
  inpos_unreachable: "by_text",
  inpos_response_read: "by_text",
  inpos_http: "by_text",
  inpos_response_invalid: "by_text",
  calendar_token_uri_rejected: "unknown",
  calendar_client: "by_text",
  calendar_assertion: "by_text",
  calendar_token: "by_text",
  calendar_events: "by_text",
  mobile_update_unsupported: "unknown",
  mobile_update_state: "unknown",
  mobile_update_http_client: "by_text",
  mobile_update_manifest: "by_text",
  mobile_update_download: "by_text",
  mobile_update_storage: "by_text",
  mobile_update_installer: "by_text",
    });
  });

  it("the native side's own words are lost, or words it never said are made up", () => {
    const refusal = "Güncelleme bu uygulamanın anahtarıyla imzalanmamış";
    const cases: [string, unknown, string | undefined, string][] = [
      ["a text answer (the updater's refusal)", ` ${refusal} `, refusal, "unknown"],
      ["a coded detail", { code: "lan_primary_not_found", detail: "Ana yok" }, "Ana yok", "primary_not_found"],
      ["a by-text code's detail", { code: "mobile_update_download", detail: "İndirilemedi (HTTP 503)" }, "İndirilemedi (HTTP 503)", "unknown"],
      ["an unlisted code's detail", { code: "updater_x", detail: "Sunucuya ulaşılamadı" }, "Sunucuya ulaşılamadı", "lan_unreachable"],
      ["a bare code is no words", { code: "secure_key_file" }, undefined, "unknown"],
      ["a blank detail is no words", { code: "lan_server", detail: "  " }, undefined, "unknown"],
      ["a thrown error's message is not the native side's", new TypeError("Failed to fetch"), undefined, "network"],
    ];
    for (const [name, failure, words, code] of cases) {
      expect(normaliseError(failure), name).toMatchObject({ nativeReason: words, code });
    }
  });

  it("an InfraError passes as the same object", () => {
    const e = new InfraError("timeout", "t");
    expect(normaliseError(e)).toBe(e);
  });
});

describe("user texts show the wrong sentence", () => {
  it("classes follow the kind order, then name, code and status", () => {
    const cases: [unknown, string][] = [
      [new SatelliteLockedError("revoked"), "user_facing"],
      [new PrinterError("printer_unreachable", "x"), "printer_unreachable"],
      [new InfraError("lan_unreachable", "x"), "lan_unreachable"],
      [{ name: "ZodError" }, "validation"],
      [{ issues: [{}] }, "validation"],
      [{ issues: [] }, "unknown"],
      [{ status: 503 }, "unknown"],
      [{ status: 503, code: "ECONNRESET" }, "network"],
      [{ status: 403 }, "permission"],
      [{ name: "TimeoutError" }, "timeout"],
      [infraErrorFromStatus(408, "x"), "timeout"],
      [null, "unknown"],
    ];
    for (const [failure, cls] of cases) expect(errorClass(failure), JSON.stringify(failure)).toBe(cls);
  });

  it("the context loses trailing blanks, colons and dashes", () => {
    const timeout = { name: "TimeoutError" };
    expect(userText(timeout, "Ödeme fişi yazdırılamadı — ")).toBe(`Ödeme fişi yazdırılamadı: ${CLASS_TEXTS.timeout}`);
    expect(userText(timeout, "  Kayıt : - ")).toBe(`Kayıt: ${CLASS_TEXTS.timeout}`);
    expect(userText(timeout, "   ")).toBe(CLASS_TEXTS.timeout);
    expect(userText(new UserFacingError("Aynen göster."), "Kasa")).toBe("Kasa: Aynen göster.");
  });

  it("not-found is recognised by class, status or name", () => {
    expect(isNotFound(new InfraError("unknown", "x", { status: 404 }))).toBe(true);
    expect(isNotFound(new InfraError("not_found", "x"))).toBe(true);
    expect(isNotFound({ name: "not_found" })).toBe(true);
    expect(isNotFound(new InfraError("conflict", "x"))).toBe(false);
  });

  it("terminal codes", () => {
    expect(terminalText("pending_status")).toBe("Terminal zamanında yanıt vermedi.");
    expect(terminalText("unexpected_status:42")).toBe("Terminal beklenmeyen bir durum bildirdi.");
    expect(terminalText("")).toBe("Terminal ile iletişim kurulamadı.");
    expect(terminalText("toString")).toBe("Terminal ile iletişim kurulamadı.");
  });
});

describe("swallowed failures go silent", () => {
  it("a swallowed failure is logged with its explanation, reported, and gives the fallback", () => {
    const reports: unknown[] = [];
    setErrorReporter((e) => reports.push(e));
    const fallback = swallow("update.check", null, "desktop")(new TypeError("kaput"));
    expect(fallback).toBeNull();
    const [entry] = logSnapshot();
    expect(entry?.level).toBe("error");
    expect(entry?.message.startsWith(`[update.check ${SWALLOW_SITES["update.check"]} (desktop)] `)).toBe(true);
    const report = reports[0] as PosSwallowedError;
    expect(report).toBeInstanceOf(PosSwallowedError);
    expect(report.message).toBe("update.check (desktop): TypeError: kaput");
    expect(report.stack?.startsWith("PosSwallowedError: update.check (desktop): TypeError: kaput\nTypeError: kaput")).toBe(true);
  });

  it("a failing reporter is itself logged, not thrown", () => {
    setErrorReporter(() => {
      throw new Error("relay down");
    });
    expect(swallow("internet.probe", false)("plain")).toBe(false);
    expect(logSnapshot().map((e) => e.message.split("]")[0])).toEqual([
      `[internet.probe ${SWALLOW_SITES["internet.probe"]}`,
      "[Hata telemetriye verilemedi",
    ]);
  });

  it("every explanation is a Turkish sentence, none left as the English gloss", () => {
    for (const text of Object.values(SWALLOW_SITES)) expect(text).not.toMatch(/\b(the|could not|may)\b/);
  });
});
