import { describe, expect, it } from "vitest";
import { KitchenApiError } from "../errors";
import type { KitchenGateway, PairInput } from "../gateway";
import { cleanDeviceName, handlePairingLink, normalizePairingCode, PairingController, readPairingHash, REVOKED_NOTICE } from "../pairing";
import { detectSource } from "../source";
import { type KeyValueStorage, SESSION_KEY, SessionStore, SettingsStore, SOUND_KEY, STATION_KEY } from "../storage";

function memoryStorage(initial: Record<string, string> = {}): KeyValueStorage & { data: Map<string, string> } {
  const data = new Map(Object.entries(initial));
  return {
    data,
    getItem: (k) => data.get(k) ?? null,
    setItem: (k, v) => void data.set(k, v),
    removeItem: (k) => void data.delete(k),
  };
}

const brokenStorage: KeyValueStorage = {
  getItem: () => {
    throw new Error("SecurityError");
  },
  setItem: () => {
    throw new Error("QuotaExceededError");
  },
  removeItem: () => {
    throw new Error("SecurityError");
  },
};

class FakeGateway {
  calls: PairInput[] = [];
  answer: (input: PairInput) => Promise<{ token: string; deviceId: string; storeName?: string }> = async () => ({
    token: "tok",
    deviceId: "kds-1",
  });
  pair(input: PairInput) {
    this.calls.push(input);
    return this.answer(input);
  }
}

function controller(storage = memoryStorage(), gateway = new FakeGateway()) {
  return { pairing: new PairingController(gateway as unknown as KitchenGateway, new SessionStore(storage)), gateway, storage };
}

describe("codes, names and the mode", () => {
  it.each([
    ["ab-cd_12 34", "ABCD1234"],
    ["  x\ty\nz w ", "XYZW"],
    ["abc", null],
    ["a-b-c", null],
    ["A".repeat(16), "A".repeat(16)],
    ["A".repeat(17), null],
    ["", null],
  ])("normalizePairingCode(%j) = %j", (code, normal) => {
    expect(normalizePairingCode(code)).toBe(normal);
  });

  it("cleanDeviceName trims, keeps 60 characters and trims again", () => {
    expect(cleanDeviceName("   ")).toBeUndefined();
    expect(cleanDeviceName(` ${"ı".repeat(59)} x`)).toBe("ı".repeat(59));
    expect(cleanDeviceName(" Izgara ")).toBe("Izgara");
  });

  it.each([
    ["#kod=ab-cd12", "ABCD12"],
    ["#x=1&kod=WXYZ", "WXYZ"],
    ["#kod=abc", null],
    ["#other", null],
    ["", null],
  ])("readPairingHash(%j) = %j", (hash, code) => {
    expect(readPairingHash(hash)).toBe(code);
  });

  it.each([
    ["/kitchen", "lan", "http://198.18.0.1:5984"],
    ["/kitchen/", "lan", "http://198.18.0.1:5984"],
    ["/kitchen/index.html", "lan", "http://198.18.0.1:5984"],
    ["/kitchenette/", "cloud", "https://api.example/base"],
    ["/", "cloud", "https://api.example/base"],
  ])("detectSource of %s is %s", (pathname, source, baseUrl) => {
    expect(detectSource({ pathname, origin: "http://198.18.0.1:5984" }, " https://api.example/base// ")).toEqual({ source, baseUrl });
  });
});

describe("stored session and settings", () => {
  it.each([
    ['{"token":"t","deviceId":"d","deviceName":"Izgara","storeName":5}', { token: "t", deviceId: "d", deviceName: "Izgara" }],
    ['{"token":"t","deviceId":""}', { token: "t", deviceId: "" }],
    ['{"token":"","deviceId":"d"}', null],
    ['{"token":"t"}', null],
    ['["t","d"]', null],
    ["not json", null],
  ])("session %s reads as %j", (text, session) => {
    expect(new SessionStore(memoryStorage({ [SESSION_KEY]: text })).load()).toEqual(session);
  });

  it("sound is on unless exactly 0; a station keeps only non-empty names", () => {
    const read = (init: Record<string, string>) => new SettingsStore(memoryStorage(init));
    expect([undefined, "1", "false", "0"].map((v) => read(v === undefined ? {} : { [SOUND_KEY]: v }).loadSoundEnabled())).toEqual([
      true, true, true, false,
    ]);
    expect(read({ [STATION_KEY]: '["Izgara","",3,"Bar"]' }).loadStation()).toEqual(["Izgara", "Bar"]);
    expect(read({ [STATION_KEY]: '{"a":1}' }).loadStation()).toBeNull();
    expect(read({}).loadStation()).toBeNull();
  });

  it("a storage that throws on every call reads as empty and pairing still works for the page's life", async () => {
    const { pairing } = controller(brokenStorage as never);
    expect(pairing.session).toBeNull();
    expect(new SettingsStore(brokenStorage).loadSoundEnabled()).toBe(true);
    expect(() => new SettingsStore(brokenStorage).saveStation(["x"])).not.toThrow();
    await expect(pairing.pair("abcd", "")).resolves.toBe(true);
    expect(pairing.session?.token).toBe("tok");
    expect(() => pairing.reset()).not.toThrow();
    expect(() => new SessionStore(null).save({ token: "t", deviceId: "d" })).not.toThrow();
  });
});

describe("PairingController", () => {
  it("a short code is refused locally and nothing is sent", async () => {
    const { pairing, gateway } = controller();
    await expect(pairing.pair(" a-b c ", "Mutfak")).resolves.toBe(false);
    expect(pairing.error).toBe("Eşleştirme kodunu girin.");
    expect(gateway.calls).toHaveLength(0);
  });

  it("sends the normalised code and cleaned name and stores the session", async () => {
    const { pairing, gateway, storage } = controller();
    gateway.answer = async () => ({ token: "tok", deviceId: "kds-1", storeName: "Kadıköy" });
    await expect(pairing.pair("ab-cd_12", "  Izgara  ")).resolves.toBe(true);
    expect(gateway.calls).toEqual([{ code: "ABCD12", deviceName: "Izgara" }]);
    const stored = { token: "tok", deviceId: "kds-1", deviceName: "Izgara", storeName: "Kadıköy" };
    expect(pairing.session).toEqual(stored);
    expect(JSON.parse(storage.data.get(SESSION_KEY) ?? "null")).toEqual(stored);
    expect([pairing.busy, pairing.error, pairing.token]).toEqual([false, null, "tok"]);
  });

  it("one pairing at a time; a failure is described and busy ends", async () => {
    const { pairing, gateway } = controller();
    let release: (e: unknown) => void = () => undefined;
    gateway.answer = () => new Promise((_ok, fail) => (release = fail));
    const first = pairing.pair("ABCD", "");
    expect(pairing.busy).toBe(true);
    await expect(pairing.pair("WXYZ", "")).resolves.toBe(false);
    release(new KitchenApiError("rejected", "İstek reddedildi (429).", 429));
    await expect(first).resolves.toBe(false);
    expect(gateway.calls).toEqual([{ code: "ABCD" }]);
    expect([pairing.busy, pairing.error]).toEqual([false, "Çok fazla deneme yapıldı, biraz bekleyip tekrar deneyin."]);
  });

  it("revoke tells the cook why; reset says nothing", async () => {
    const { pairing, storage } = controller();
    const seen: (string | null)[] = [];
    pairing.subscribe((s) => seen.push(s.notice));
    await pairing.pair("ABCD", "");
    pairing.revoke();
    expect([pairing.session, pairing.notice, storage.data.has(SESSION_KEY)]).toEqual([null, REVOKED_NOTICE, false]);
    await pairing.pair("ABCD", "");
    expect(pairing.notice).toBeNull();
    pairing.reset();
    expect([pairing.session, pairing.notice, pairing.error, storage.data.has(SESSION_KEY)]).toEqual([null, null, null, false]);
    expect(seen).toContain(REVOKED_NOTICE);
  });
});

describe("the #kod= link", () => {
  function place(hash: string) {
    return { hash, dropped: 0, dropHash() { this.dropped += 1; } };
  }

  it("pairs at once with the default name and then drops the hash", async () => {
    const { pairing, gateway } = controller();
    const p = place("#kod=ab-cd12");
    await handlePairingLink(pairing, p);
    expect(gateway.calls).toEqual([{ code: "ABCD12", deviceName: "Mutfak ekranı" }]);
    expect(p.dropped).toBe(1);
  });

  it("keeps the hash after a failed pairing", async () => {
    const { pairing, gateway } = controller();
    gateway.answer = () => Promise.reject(new KitchenApiError("rejected", "x", 401));
    const p = place("#kod=ABCD12");
    await handlePairingLink(pairing, p);
    expect([p.dropped, pairing.error]).toEqual([0, "Kod geçersiz veya süresi dolmuş. POS'tan yeni kod üretin."]);
  });

  it.each([
    ["a session exists", '{"token":"t","deviceId":"d"}', "#kod=ABCD12"],
    ["the hash holds no usable code", undefined, "#kod=ab"],
  ])("drops the hash at once without pairing when %s", async (_why, stored, hash) => {
    const { pairing, gateway } = controller(memoryStorage(stored ? { [SESSION_KEY]: stored } : {}));
    const p = place(hash);
    await handlePairingLink(pairing, p);
    expect([gateway.calls.length, p.dropped]).toEqual([0, 1]);
  });
});
