import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { consoleSink, devConsoleText, startDevConsoleBridge } from "../console-logger";
import { resetLog, detailText, log, LOG_CAPACITY, logSnapshot, setLogSink } from "../log";
import { isSecretMember, knownSecrets, REDACTED, redactedText } from "../redact";
import { guardedInvoke } from "../../bridge/guarded-invoke";
import { manualRuntime } from "../../runtime/manual-runtime";
import {
  installPlatformRuntime,
  platformRuntime,
  RUNTIME_MISSING_TEXT,
  systemRuntime,
  resetPlatformRuntime,
  uuidFrom,
} from "../../runtime/platform-runtime";
import { sha256Hex } from "../../runtime/sha256";
import { FakeShell, flush } from "../../../testing/fake-shell";

beforeEach(() => {
  installPlatformRuntime(manualRuntime());
  resetLog();
});
afterEach(() => setLogSink(null));

describe("log ring loses or bloats entries", () => {
  it("the 501st entry pushes out the first", () => {
    for (let i = 0; i <= LOG_CAPACITY; i++) log.info(`m${i}`);
    const entries = logSnapshot();
    expect(entries).toHaveLength(LOG_CAPACITY);
    expect(entries[0]?.message).toBe("m1");
    expect(entries.at(-1)?.message).toBe(`m${LOG_CAPACITY}`);
  });

  it("a 1500-character message is kept as 1000 characters and an ellipsis", () => {
    log.warn("x".repeat(1500));
    expect(logSnapshot()[0]?.message).toBe(`${"x".repeat(1000)}…`);
  });

  it("an error detail is its first six stack lines, with name and message when the stack lacks them", () => {
    const e = new Error("bozuk");
    e.stack = ["Error: bozuk", "a", "b", "c", "d", "e", "f", "g"].join("\n");
    expect(detailText(e).split("\n")).toHaveLength(6);
    const bare = new RangeError("dışarıda");
    bare.stack = "at x\nat y";
    expect(detailText(bare)).toBe("RangeError: dışarıda\nat x\nat y");
    const cyclic: Record<string, unknown> = {};
    cyclic.self = cyclic;
    expect(detailText(cyclic)).toBe("[object Object]");
  });

  it("entries carry the runtime clock's time and the snapshot is a copy", () => {
    log.debug("d", { n: 1 });
    const snap = logSnapshot();
    expect(snap[0]).toEqual({ at: "2026-01-05T09:00:00.000Z", level: "debug", message: 'd {"n":1}' });
    snap[0]!.message = "changed";
    expect(logSnapshot()[0]?.message).toBe('d {"n":1}');
  });

  it("without a runtime the entry is dropped and the sink still hears it", () => {
    resetPlatformRuntime();
    const sink = vi.fn();
    setLogSink(sink);
    log.error("no clock");
    expect(sink).toHaveBeenCalledWith("error", "no clock");
    installPlatformRuntime(manualRuntime());
    expect(logSnapshot()).toEqual([]);
  });
});

describe("secrets reach a log or the console", () => {
  const secretDetail = {
    terminalSecret: "s3cr3t-terminal",
    pairing_key: "pk-123",
    headers: { "X-Pairing-Key": "pk-123", Authorization: "Bearer tok" },
    pin: "1234",
    password: "hunter2",
    secureStorageKey: "ab".repeat(32),
    url: "http://127.0.0.1:5984/",
  };
  it("the ring, the console and the dev-console line hold none of them", () => {
    const lines: unknown[][] = [];
    const target = { debug: vi.fn(), info: (...a: unknown[]) => lines.push(a), warn: vi.fn(), error: vi.fn() };
    setLogSink(consoleSink(target));
    log.info("bağlantı", secretDetail);
    const texts = [logSnapshot()[0]!.message, JSON.stringify(lines), devConsoleText("m", secretDetail, true)];
    for (const text of texts) {
      for (const secret of ["s3cr3t-terminal", "pk-123", "Bearer tok", "1234", "hunter2", "abab"]) {
        expect(text).not.toContain(secret);
      }
      expect(text).toContain(REDACTED);
      expect(text).toContain("http://127.0.0.1:5984/");
    }
    expect(lines[0]?.[0]).toBe("[pos] bağlantı");
  });

  it("a known key inside a message text or an Error's message is scrubbed from the ring, the console and the dev console", async () => {
    const key = "pk-9f8e7d6c5b4a";
    const shell = new FakeShell().resolve("get_terminal_secret", "terminal-secret-77");
    const invoke = guardedInvoke(shell);
    await invoke("startPrimary", "start_primary_service", { options: { pairingKey: key, generation: 1 } });
    await invoke("getTerminalSecret", "get_terminal_secret", {});
    const lines: unknown[][] = [];
    const target = { debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: (...a: unknown[]) => lines.push(a) };
    setLogSink(consoleSink(target));
    const failure = new Error(`eşleşme reddedildi: anahtar ${key}`);
    log.error(`[pairing] ${key} ile bağlanılamadı; sır terminal-secret-77`, failure);
    log.error("[pairing] düz metin", `anahtar=${key}`);
    const texts = [
      ...logSnapshot().map((e) => e.message),
      ...lines.flat().map((x) => (x instanceof Error ? `${x.message}\n${x.stack ?? ""}` : String(x))),
      devConsoleText(`m ${key}`, failure, true),
    ];
    expect(texts.length).toBeGreaterThanOrEqual(6);
    for (const text of texts) {
      expect(text).not.toContain(key);
      expect(text).not.toContain("terminal-secret-77");
    }
    expect(logSnapshot()[0]?.message).toContain(`[pairing] ${REDACTED} ile bağlanılamadı; sır ${REDACTED} Error: eşleşme reddedildi: anahtar ${REDACTED}`);
  });

  it("values too short to scrub and secrets never seen are left alone; a reset forgets the known ones", () => {
    knownSecrets.remember("123");
    knownSecrets.remember("abcd");
    expect(redactedText("123 abcd")).toBe(`123 ${REDACTED}`);
    resetLog();
    expect(redactedText("123 abcd")).toBe("123 abcd");
  });

  it("the members named like secrets are these, and a look-alike is not one", () => {
    const named = ["terminalSecret", "pairing_key", "X-Pairing-Key", "Authorization", "pin", "PIN", "pincode", "password", "passwd", "token", "access_token", "secureStorageKey", "apiKey"];
    const plain = ["pinned", "spin", "url", "keyboard", "key", "hash", "deviceId"];
    expect(named.filter((n) => !isSecretMember(n))).toEqual([]);
    expect(plain.filter((n) => isSecretMember(n))).toEqual([]);
  });
});

describe("developer console bridge", () => {
  const events = () => {
    const handlers = new Map<string, (e: unknown) => void>();
    return { handlers, addEventListener: (t: string, fn: (e: unknown) => void) => void handlers.set(t, fn) };
  };
  const quiet = { debug() {}, info() {}, warn() {}, error() {} };

  it("stays off when the shell says false or fails", async () => {
    for (const answer of [async () => false, async () => Promise.reject(new Error("x"))]) {
      const ev = events();
      expect(await startDevConsoleBridge(answer, quiet, ev as never)).toBe(false);
      expect(ev.handlers.size).toBe(0);
    }
  });

  it("when on, sends each line cut to 4,000 characters and logs uncaught failures", async () => {
    const sent: Record<string, unknown>[] = [];
    const invoke = async (command: string, args: Record<string, unknown>) => {
      if (command === "dev_console_enabled") return true;
      sent.push(args);
      throw new Error("send failures are ignored");
    };
    const ev = events();
    expect(await startDevConsoleBridge(invoke, quiet, ev as never)).toBe(true);
    log.warn("y".repeat(5000));
    log.error("hata", new TypeError("kötü"));
    ev.handlers.get("error")?.({ error: new Error("patladı") });
    ev.handlers.get("unhandledrejection")?.({ reason: "reddedildi" });
    await flush();
    expect((sent[0]?.message as string).length).toBe(4000);
    expect(sent[1]).toEqual({ level: "error", message: "hata TypeError: kötü" });
    expect(sent.slice(2).map((s) => s.message)).toEqual([
      "[yakalanmamış hata] Error: patladı",
      "[yakalanmamış promise reddi] reddedildi",
    ]);
  });
});

describe("platform runtime", () => {
  it("reading it before it is installed fails with the set-up text", () => {
    resetPlatformRuntime();
    expect(() => platformRuntime()).toThrow(RUNTIME_MISSING_TEXT);
  });

  it("virtual timers fire in time order and cancel", () => {
    const rt = manualRuntime(0);
    const seen: string[] = [];
    rt.scheduler.every(() => seen.push(`every@${rt.clock.nowMs()}`), 100);
    const cancel = rt.scheduler.after(() => seen.push("cancelled"), 50);
    rt.scheduler.after(() => seen.push(`after@${rt.clock.nowMs()}`), 150);
    cancel();
    rt.advance(250);
    expect(seen).toEqual(["every@100", "after@150", "every@200"]);
    expect(rt.clock.nowIso()).toBe("1970-01-01T00:00:00.250Z");
  });

  it("without a cryptographic source the runtime refuses instead of making guessable ids", () => {
    vi.stubGlobal("crypto", undefined);
    try {
      expect(() => systemRuntime()).toThrow("Güvenli rastgele sayı kaynağı yok");
    } finally {
      vi.unstubAllGlobals();
    }
    const ids = new Set(Array.from({ length: 1000 }, () => systemRuntime().ids.uuid()));
    expect(ids.size).toBe(1000);
  });

  it("uuids from random bytes are version 4 when randomUUID is missing", () => {
    const id = uuidFrom({ getRandomValues: <T extends Uint8Array>(a: T) => a.fill(0xff) });
    expect(id).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
  });

  it("sha256Hex agrees with Node's digest across block boundaries and multi-byte text", () => {
    for (const text of ["", "abc", "ç".repeat(40), "x".repeat(55), "x".repeat(56), "x".repeat(64), "🍕".repeat(300)]) {
      expect(sha256Hex(text)).toBe(createHash("sha256").update(text, "utf8").digest("hex"));
    }
  });
});
