import { describe, expect, it } from "vitest";
import { KnownHub, PRIMARY_NEEDS_IDS_TEXT, PrimaryStarts, startPrimary, type Handshake, type PrimaryPorts } from "..";

function ports(handshake: Handshake, known?: { generation: number; deviceId: string }) {
  const calls: string[] = [];
  const values = new Map<string, string>();
  if (known) values.set("lan_hub_known_key", JSON.stringify(known));
  const store = { read: async (k: string) => values.get(k) ?? null, write: async (k: string, v: string) => void values.set(k, v), remove: async () => undefined };
  const p: PrimaryPorts = {
    terminalId: "t-me",
    starts: new PrimaryStarts(),
    knownHub: new KnownHub({ store, warn: () => undefined }),
    terminalSecret: async () => "terminal-secret",
    startService: async (o) => (calls.push(`start ${o.generation} ${o.deviceId}`), { ip: "0.0.0.0", port: 45123, name: "n", host_name: "h", backend: "hubd", lan_exposed: true, role: "master", start_id: 7 }),
    stopServices: async (o) => void calls.push(`stop ${o?.startId ?? "any"}`),
    open: (url, key) => (calls.push(`open ${url} ${key}`), { handshake: async () => handshake }),
    startCloudSync: async () => void calls.push("cloud"),
    seedHub: async (url, key) => void calls.push(`seed ${url} ${key}`),
    primaryStarted: () => void calls.push("listeners"),
  };
  return { p, calls, values };
}
const input = { exposeLan: true, tenantId: "loc-1", organizationId: "org-1", cloudSync: true };

describe("starting the primary", () => {
  it("shakes hands on the loopback with the terminal secret and remembers its own key", async () => {
    const t = ports({ ok: true, node: "n", dbName: "alldata" }, { generation: 6, deviceId: "t-me" });
    const s = await startPrimary(t.p, { ...input, generation: 4 });
    // Taking over (a generation given): the new hub gets this register's day events before the cloud's history.
    expect(t.calls).toEqual(["start 6 t-me", "open http://127.0.0.1:45123 terminal-secret", "seed http://127.0.0.1:45123 terminal-secret", "cloud", "listeners"]);
    expect([s.baseUrl, s.pairingKey, s.hubKeyWrite]).toEqual(["http://127.0.0.1:45123", "terminal-secret", { kind: "written" }]);
  });

  it("an ordinary start leaves its own hub's history to itself", async () => {
    const t = ports({ ok: true, node: "n", dbName: "alldata" });
    await startPrimary(t.p, input);
    expect(t.calls).toEqual(["start 0 t-me", "open http://127.0.0.1:45123 terminal-secret", "cloud", "listeners"]);
  });

  // A page reloaded mid-start: the old page's handshake met the new start's restart of the hub, and its stop, naming
  // no start, brought down the hub the new page had started.
  it("a failed handshake stops only the hub its own start made, never a newer start's, and raises with its reason", async () => {
    const t = ports({ ok: false, reason: "anahtar reddedildi", code: "pairing_rejected" });
    await expect(startPrimary(t.p, input)).rejects.toMatchObject({ message: "Primary el sıkışması başarısız: anahtar reddedildi", code: "pairing_rejected" });
    expect(t.calls).toEqual(["start 0 t-me", "open http://127.0.0.1:45123 terminal-secret", "stop 7"]);
  });

  it("without tenant and organisation ids nothing starts", async () => {
    const t = ports({ ok: true, node: "n", dbName: "alldata" });
    await expect(startPrimary(t.p, { ...input, organizationId: "" })).rejects.toThrow(PRIMARY_NEEDS_IDS_TEXT);
    expect(t.calls).toEqual([]);
  });
});
