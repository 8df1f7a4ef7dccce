import { describe, expect, it } from "vitest";
import { discoverPrimary, findSuperiorPrimary, type DiscoveryPorts, type Handshake, type HubConnection, type PairReply, type PrimaryNode } from "..";

const node = (ip: string, role = "master"): PrimaryNode => ({ ip, port: 5984, name: `kasa ${ip}`, host_name: ip, backend: "hubd", lan_exposed: true, role });

function ports(o: { nodes?: PrimaryNode[] | Error; replies?: Record<string, PairReply | Error>; last?: PrimaryNode | null; handshake?: Handshake | "slow" }) {
  const probes: { url: string; key: string | null; body: unknown }[] = [];
  const cached: string[] = [];
  let discovered = 0;
  const p: DiscoveryPorts = {
    terminalId: "t-me",
    candidates: async () => {
      if (o.nodes instanceof Error) throw o.nodes;
      return o.nodes ?? [];
    },
    discoverOne: async () => (discovered++, node("198.18.0.50")),
    open: (url, key): HubConnection => ({
      handshake: () => (o.handshake === "slow" ? new Promise<Handshake>(() => undefined) : Promise.resolve(o.handshake ?? { ok: true, node: "n", dbName: "alldata" })),
      pairTerminal: async (body) => {
        probes.push({ url, key, body });
        const r = o.replies?.[url];
        if (r instanceof Error) throw r;
        return r ?? { kind: "unsupported" };
      },
    }),
    cachePairingKey: async (k) => void cached.push(k),
    lastNode: async () => o.last ?? null,
    within: async (_ms, work) => Promise.race([work, Promise.resolve(null)]),
    warn: () => undefined,
  };
  return { p, probes, cached, discovered: () => discovered };
}

describe("finding a superior primary", () => {
  const own = { generation: 3, deviceId: "t-me" };
  it("drops relays and the excluded node, skips other tenants and failed probes, and takes the greatest key above its own", async () => {
    const f = ports({
      nodes: [node("198.18.0.2"), node("198.18.0.3", "satellite-relay"), node("198.18.0.4"), node("198.18.0.5"), node("198.18.0.6"), node("198.18.0.7")],
      replies: {
        "http://198.18.0.4:5984": { kind: "not-registered", reason: "", hub: { generation: 4, deviceId: "t-b" }, tenantId: "loc-1" },
        "http://198.18.0.5:5984": { kind: "ok", pairingKey: "pk-5", hub: { generation: 4, deviceId: "t-c" }, tenantId: "loc-1" },
        "http://198.18.0.6:5984": { kind: "ok", pairingKey: "pk-6", hub: { generation: 9, deviceId: "t-z" }, tenantId: "loc-2" },
        "http://198.18.0.7:5984": new Error("bağlantı koptu"),
      },
    });
    const best = await findSuperiorPrimary(f.p, node("198.18.0.2"), { ownKey: own, tenantId: "loc-1" });
    expect(best?.ip).toBe("198.18.0.5");
    expect(f.cached).toEqual(["pk-5"]);
    expect(f.probes.map((x) => x.url)).not.toContain("http://198.18.0.2:5984");
    expect(f.probes.map((x) => x.url)).not.toContain("http://198.18.0.3:5984");
    expect(f.probes.every((x) => x.key === null)).toBe(true);
  });

  it("nothing above its own key, or discovery failing, gives null", async () => {
    const f = ports({ nodes: [node("198.18.0.4")], replies: { "http://198.18.0.4:5984": { kind: "ok", pairingKey: "k", hub: { generation: 3, deviceId: "t-a" } } } });
    expect(await findSuperiorPrimary(f.p, null, { ownKey: own })).toBeNull();
    expect(f.cached).toEqual([]);
    const broken = ports({ nodes: new Error("mdns yok") });
    broken.p.discoverOne = async () => Promise.reject(new Error("yok"));
    expect(await findSuperiorPrimary(broken.p, null, { ownKey: own })).toBeNull();
  });
});

describe("discovering a primary", () => {
  it.each<[string, Handshake | "slow", boolean]>([
    ["answers", { ok: true, node: "n", dbName: "alldata" }, true],
    ["refuses the keyless handshake", { ok: false, reason: "401", code: "pairing_rejected" }, true],
    ["is superseded", { ok: true, node: "n", dbName: "alldata", supersededBy: { generation: 5, deviceId: "t-n" } }, false],
    ["is unreachable", { ok: false, reason: "ağ", code: "lan_unreachable" }, false],
    ["does not answer in time", "slow", false],
  ])("the last node that %s is reused: %s", async (_n, handshake, reused) => {
    const f = ports({ last: node("198.18.0.9"), handshake });
    const found = await discoverPrimary(f.p);
    expect(found.ip).toBe(reused ? "198.18.0.9" : "198.18.0.50");
    expect(f.discovered()).toBe(reused ? 0 : 1);
  });
});
