import { describe, expect, it } from "vitest";
import {
  compareHubKeys,
  HubKeyUnreadableError,
  KnownHub,
  manualCandidate,
  MANUAL_ADDRESS_TEXT,
  ownHubKey,
  PAIR_TEXTS,
  pairingName,
  pairWithPrimary,
  parseManualAddress,
  startRequiresTakeover,
  takeoverGeneration,
  type Handshake,
  type HubConnection,
  type HubKey,
  type PairReply,
  type PlatformRecord,
} from "..";

class Store {
  values = new Map<string, string>();
  failRead = false;
  failWrite = false;
  async read(k: string) {
    if (this.failRead) throw new Error("anahtarlık kilitli");
    return this.values.get(k) ?? null;
  }
  async write(k: string, v: string) {
    if (this.failWrite) throw new Error("disk dolu");
    this.values.set(k, v);
  }
  async remove(k: string) {
    this.values.delete(k);
  }
}

describe("hub keys order by generation, then device id as text, absent lowest", () => {
  const k = (generation: number, deviceId: string): HubKey => ({ generation, deviceId });
  it.each([
    [k(2, "a"), k(1, "z"), 1],
    [k(3, "t-b"), k(3, "t-a"), 1],
    [k(3, "t-10"), k(3, "t-9"), -1], // text order, not numeric
    [k(3, "t-a"), k(3, "t-a"), 0],
    [null, k(0, ""), -1],
    [null, null, 0],
  ])("%j vs %j → %d", (a, b, sign) => {
    expect(Math.sign(compareHubKeys(a, b))).toBe(sign);
    expect(Math.sign(compareHubKeys(b, a))).toBe(-sign || 0);
  });

  it("a takeover runs one above the known hub, 0 without one", () => {
    expect(takeoverGeneration(k(4, "t-old"))).toBe(5);
    expect(takeoverGeneration(null)).toBe(0);
  });

  it("the own key never drops below what this terminal already ran as", () => {
    expect(ownHubKey({ terminalId: "t-me", known: k(7, "t-me"), generation: 3 })).toEqual(k(7, "t-me"));
    expect(ownHubKey({ terminalId: "t-me", known: k(7, "t-other"), generation: 3 })).toEqual(k(3, "t-me"));
    expect(ownHubKey({ terminalId: "t-me", known: k(7, "t-other") })).toEqual(k(0, "t-me"));
  });

  it("starting where another terminal's hub is known is a takeover unless the platform names this device with a newer generation", () => {
    const known = k(4, "t-old");
    expect(startRequiresTakeover({ terminalId: "t-me", known: null })).toBe(false);
    expect(startRequiresTakeover({ terminalId: "t-me", known: k(4, "t-me") })).toBe(false);
    expect(startRequiresTakeover({ terminalId: "t-me", known })).toBe(true);
    expect(startRequiresTakeover({ terminalId: "t-me", known, device: { id: "d1", primaryDeviceId: "d1", hubGeneration: 4 } })).toBe(true);
    expect(startRequiresTakeover({ terminalId: "t-me", known, device: { id: "d1", primaryDeviceId: "d2", hubGeneration: 9 } })).toBe(true);
    expect(startRequiresTakeover({ terminalId: "t-me", known, device: { id: "d1", primaryDeviceId: "d1", hubGeneration: 5 } })).toBe(false);
  });
});

describe("the known hub key in secure storage", () => {
  it("a lower key is skipped unless forced, a corrupt value is ignored with a warning, a failed read raises", async () => {
    const store = new Store();
    const warnings: string[] = [];
    store.values.set("lan_hub_known_key", "{not json");
    const hub = new KnownHub({ store, warn: (t) => void warnings.push(t) });
    expect(await hub.read()).toBeNull();
    expect(warnings).toEqual(["Ana kasa anahtarı (LAN_HUB_KEY) bozuk; bilinen kasa yok sayıldı"]);
    expect(await hub.remember({ generation: 5, deviceId: "t-a" })).toEqual({ kind: "written" });
    expect(await hub.remember({ generation: 4, deviceId: "t-z" })).toEqual({ kind: "skipped" });
    expect(JSON.parse(store.values.get("lan_hub_known_key")!)).toEqual({ generation: 5, deviceId: "t-a" });
    expect(await hub.remember({ generation: 4, deviceId: "t-z" }, { force: true })).toEqual({ kind: "written" });
    store.failWrite = true;
    expect((await hub.remember({ generation: 6, deviceId: "t-a" })).kind).toBe("failed");
    await expect(hub.remember({ generation: 7, deviceId: "t-a" }, { raise: true })).rejects.toThrow("disk dolu");

    const locked = new Store();
    locked.failRead = true;
    const err = await new KnownHub({ store: locked, warn: () => undefined }).read().catch((e: unknown) => e);
    expect(err).toBeInstanceOf(HubKeyUnreadableError);
    expect((err as Error).message).toBe("Ana kasa anahtarı (LAN_HUB_KEY) okunamadı: anahtarlık kilitli");
  });
});

const NODE = { ip: "198.18.0.2", port: 5984, name: "Ana", host_name: "ana", backend: "hubd", lan_exposed: true, role: "master" };

function pairing(options: {
  reply?: PairReply | null; // null: the hub client cannot pair
  handshake?: Handshake;
  known?: HubKey;
  storedKey?: string;
  record?: PlatformRecord | null;
}) {
  const store = new Store();
  if (options.known) store.values.set("lan_hub_known_key", JSON.stringify(options.known));
  const opened: (string | null)[] = [];
  const pairRequests: unknown[] = [];
  const notices: HubKey[] = [];
  const stored: string[] = [];
  const lastNodes: unknown[] = [];
  const knownHub = new KnownHub({ store, warn: () => undefined });
  const ports = {
    terminalId: "term-abcdef123456",
    deviceName: "Uydu · masaüstü",
    appVersion: "0.1.19",
    knownHub,
    open(_url: string, key: string | null): HubConnection {
      opened.push(key);
      const conn: HubConnection = {
        handshake: async () => options.handshake ?? { ok: true, node: "n", dbName: "alldata", hub: { generation: 1, deviceId: "t-prim" }, tenantId: "loc-1" },
        noticeHandover: async (k) => void notices.push(k),
      };
      if (options.reply !== null) {
        conn.pairTerminal = async (input) => {
          pairRequests.push(input);
          return options.reply ?? { kind: "ok", pairingKey: "pk-new", tenantId: "loc-1" };
        };
      }
      return conn;
    },
    storedPairingKey: async () => options.storedKey ?? null,
    storePairingKey: async (k: string) => void stored.push(k),
    storeLastNode: async (n: unknown) => void lastNodes.push(n),
    satelliteToken: async () => "sat-token",
    platformRecord: async () => (options.record === undefined ? null : options.record),
    warn: () => undefined,
  };
  return { ports, store, opened, pairRequests, notices, stored, lastNodes, knownHub };
}

describe("pairing with a primary", () => {
  it("a hub that cannot pair is never handed a key this register was not given; the stored one is used", async () => {
    const none = pairing({ reply: null });
    const refused = await pairWithPrimary(none.ports, NODE, { expectedTenant: "loc-1" });
    expect(refused).toMatchObject({ ok: false, code: "unsupported" });
    expect(none.opened).toEqual([null]);

    const withKey = pairing({ reply: { kind: "unsupported" }, storedKey: "pk-old" });
    const ok = await pairWithPrimary(withKey.ports, NODE, { expectedTenant: "loc-1" });
    expect(ok).toMatchObject({ ok: true, pairingKey: "pk-old" });
    expect(withKey.opened).toEqual([null, "pk-old"]);
  });

  it("a first pairing sends the name and token, stores the key, node and hub key, and asks for a reset", async () => {
    const p = pairing({});
    const r = await pairWithPrimary(p.ports, NODE, { expectedTenant: "loc-1" });
    expect(p.pairRequests).toEqual([
      { terminalId: "term-abcdef123456", name: "Uydu · masaüstü · 123456", deviceToken: "sat-token", appVersion: "0.1.19" },
    ]);
    expect(r).toMatchObject({ ok: true, baseUrl: "http://198.18.0.2:5984", pairingKey: "pk-new", resetLocalData: true, formerPrimary: false });
    expect(p.stored).toEqual(["pk-new"]);
    expect(p.lastNodes).toEqual([NODE]);
    expect(await p.knownHub.read()).toEqual({ generation: 1, deviceId: "t-prim" });
  });

  it("a former primary without a satellite token is not refused as unregistered: it pairs with its platform device token", async () => {
    const p = pairing({});
    await pairWithPrimary({ ...p.ports, satelliteToken: async () => null, platformToken: async () => "main-token" }, NODE, { expectedTenant: "loc-1" });
    expect(p.pairRequests).toMatchObject([{ deviceToken: "main-token" }]);
  });

  it("the same hub again keeps the data; the former primary joining a new hub is told so; a deferred key waits", async () => {
    const again = pairing({ known: { generation: 1, deviceId: "t-prim" } });
    expect(await pairWithPrimary(again.ports, NODE)).toMatchObject({ ok: true, resetLocalData: false });
    const former = pairing({ known: { generation: 0, deviceId: "term-abcdef123456" }, handshake: { ok: true, node: "n", dbName: "alldata", hub: { generation: 1, deviceId: "t-prim" } } });
    const r = await pairWithPrimary(former.ports, NODE, { deferHubUntilReset: true });
    expect(r).toMatchObject({ ok: true, resetLocalData: true, formerPrimary: true, hub: { generation: 1, deviceId: "t-prim" } });
    expect(await former.knownHub.read()).toEqual({ generation: 0, deviceId: "term-abcdef123456" });
  });

  it("a lower primary is refused and told of the newer key unless the platform vouches for it", async () => {
    const lower: Handshake = { ok: true, node: "n", dbName: "alldata", hub: { generation: 3, deviceId: "t-old" }, platformDeviceId: "dev-old", tenantId: "loc-1" };
    const known = { generation: 4, deviceId: "t-new" };
    const refused = pairing({ handshake: lower, known, record: { locationId: "loc-1", primaryDeviceId: "dev-new", hubGeneration: 4 } });
    expect(await pairWithPrimary(refused.ports, NODE)).toEqual({ ok: false, reason: PAIR_TEXTS.stalePrimary, userMessage: PAIR_TEXTS.stalePrimary });
    expect(refused.notices).toEqual([known]);
    expect(refused.lastNodes).toEqual([]);

    const vouched = pairing({ handshake: lower, known, record: { locationId: "loc-1", primaryDeviceId: "dev-old", hubGeneration: 3 } });
    expect(await pairWithPrimary(vouched.ports, NODE)).toMatchObject({ ok: true, forceHubReset: true, resetLocalData: true });
    expect(vouched.notices).toEqual([]);
    expect(await vouched.knownHub.read()).toEqual(lower.hub);
  });

  it("a primary of another tenant is refused with the owner named, and nothing is stored", async () => {
    const p = pairing({ reply: { kind: "ok", pairingKey: "pk", tenantId: "loc-2" }, record: { organizationName: "Kuzey Lokantası", kind: "satellite" } });
    const r = await pairWithPrimary(p.ports, NODE, { expectedTenant: "loc-1" });
    expect(r).toEqual({
      ok: false,
      reason: "Ana Kasa başka bir işletmeye ait (loc-2 ≠ loc-1); eşleştirme reddedildi (401).",
      userMessage:
        'Bu cihaz "Kuzey Lokantası" hesabına Uydu Terminal olarak kayıtlıdır. Bu cihazı kendi platform hesabınızla kullanabilmeniz için önce "Kuzey Lokantası" bu cihazın terminal kaydını platform hesabından silmelidir.',
    });
    expect([p.stored, p.lastNodes, p.store.values.size]).toEqual([[], [], 0]);
  });

  it("an unregistered satellite is told so; an unreadable key store refuses before anything is kept", async () => {
    const nr = pairing({ reply: { kind: "not-registered", reason: "Kayıtlı değil" } });
    expect(await pairWithPrimary(nr.ports, NODE)).toEqual({ ok: false, reason: "Kayıtlı değil", notRegistered: true });
    const locked = pairing({});
    locked.store.failRead = true;
    expect(await pairWithPrimary(locked.ports, NODE)).toMatchObject({ ok: false, reason: PAIR_TEXTS.keystoreUnreadable });
    expect(locked.lastNodes).toEqual([]);
  });

  it("an empty device name leaves the terminal id alone", () => {
    expect(pairingName("  ", "term-1")).toBe("term-1");
  });
});

describe("a typed primary address", () => {
  it.each([
    ["http://192.168.1.35:5984/alldata", { ip: "192.168.1.35", port: 5984 }],
    ["192.168.1.35", { ip: "192.168.1.35", port: 5984 }],
    [" kasa-1.local:6000 ", { ip: "kasa-1.local", port: 6000 }],
  ])("%s reads as %j", (text, want) => {
    expect(parseManualAddress(text)).toEqual(want);
  });
  it.each(["http://evil@198.18.0.9:5984", "https://198.18.0.2", "file:///etc", "192.168.1.35:5984:5984", "999.1.1.1", "1.2.3.4:0", "", "a b"])(
    "%s is refused",
    (text) => {
      expect(parseManualAddress(text)).toEqual({ error: MANUAL_ADDRESS_TEXT });
    },
  );
  it("the manual candidate is a master node named Manuel Bağlantı", () => {
    expect(manualCandidate({ ip: "192.168.1.35", port: 5984 })).toMatchObject({ host_name: "192.168.1.35", name: "Manuel Bağlantı", role: "master", lan_exposed: true });
  });
});
