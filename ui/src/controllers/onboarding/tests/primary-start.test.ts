import { describe, expect, it } from "vitest";
import { SETUP_TEXTS, SetupFlow } from "../../../services/setup-flow";
import { KnownHub, PrimaryStarts, startPrimary, type Handshake, type PrimaryPorts, type PrimarySession } from "../../../services/terminal";
import { startAsPrimary, type PrimaryDevice, type PrimaryStartPorts } from "..";

const DEVICE: PrimaryDevice = { id: "dev-1", locationId: "loc-1", organizationId: "org-1", hubGeneration: 2, isCurrentPrimary: true };

async function harness(o: { device?: PrimaryDevice | null; superior?: unknown; takeover?: boolean; during?: (h: { current: PrimaryDevice | null }) => void; startFails?: Error } = {}) {
  const calls: string[] = [];
  const saved: unknown[] = [];
  const banners: string[] = [];
  const flow = new SetupFlow({ saveRole: async (r) => void saved.push(r), reload: () => undefined, showScreen: () => undefined, log: { warn: () => undefined } });
  await flow.transition("device-adopted");
  const h = { current: o.device === undefined ? DEVICE : o.device };
  const ports: PrimaryStartPorts<string> = {
    flow,
    device: () => h.current,
    findSuperiorPrimary: async (opts) => (calls.push(`scan ${opts.timeoutMs} ${opts.ownGeneration} ${opts.tenantId}`), o.superior ?? null),
    adoptDeviceTokenAsSatellite: async () => void calls.push("adopt token"),
    startRequiresTakeover: async () => o.takeover ?? false,
    openTakeover: () => void calls.push("takeover open"),
    listenCloudStates: () => void calls.push("listen"),
    startPrimary: async (opts) => {
      calls.push(`start ${JSON.stringify(opts)}`);
      o.during?.(h);
      if (o.startFails) throw o.startFails;
      return "session";
    },
    stopTerminal: async () => void calls.push("stop"),
    demote: async () => void calls.push("demote"),
    startDiscovery: async () => void calls.push("discover"),
    establishSession: async (s) => void calls.push(`establish ${s}`),
    startWatch: () => void calls.push("watch"),
    syncPrimaryHub: async (x) => void calls.push(`sync ${x.generation}`),
    banner: (t) => void banners.push(t),
    warn: () => undefined,
  };
  return { ports, flow, calls, saved, banners, h };
}

describe("opening as the primary", () => {
  it("scans for a newer primary before any server, then starts and remembers the primary", async () => {
    const t = await harness();
    expect(await startAsPrimary(t.ports, true)).toBe(true);
    expect(t.calls).toEqual([
      "scan 1500 2 loc-1",
      "listen",
      'start {"exposeLan":true,"tenantId":"loc-1","organizationId":"org-1","cloudSync":true,"generation":2,"platformDeviceId":"dev-1"}',
      "establish session",
      "watch",
    ]);
    expect([t.flow.state, t.saved]).toEqual(["primary", [{ role: "primary", exposeLan: true }]]);
  });

  it("a newer primary found at start makes it a satellite without starting its server", async () => {
    const t = await harness({ superior: { ip: "198.18.0.3", port: 5984 } });
    expect(await startAsPrimary(t.ports, true)).toBe(true);
    expect(t.calls.some((c) => c.startsWith("start"))).toBe(false);
    expect([t.flow.state, t.saved, t.banners]).toEqual(["satellite", [{ role: "secondary" }], [SETUP_TEXTS.newerPrimary]]);
    expect(t.calls.slice(1)).toEqual(["adopt token", "discover"]);
  });

  it("no platform device asks for enrolment; a device no longer primary is demoted", async () => {
    const none = await harness({ device: null });
    expect(await startAsPrimary(none.ports, true)).toBe(false);
    expect([none.flow.state, none.banners]).toEqual(["unregistered", [SETUP_TEXTS.primaryWithoutEnrolment]]);
    const old = await harness({ device: { ...DEVICE, isCurrentPrimary: false } });
    expect(await startAsPrimary(old.ports, true)).toBe(true);
    expect(old.calls).toEqual(["demote"]);
  });

  it("a required takeover opens the takeover and starts nothing", async () => {
    const t = await harness({ takeover: true });
    expect(await startAsPrimary(t.ports, true)).toBe(false);
    expect(t.calls).toEqual(["scan 1500 2 loc-1", "takeover open"]);
    expect(t.flow.state).toBe("role-select");
  });

  it.each([
    ["another device adopted meanwhile stops the service", { ...DEVICE, id: "dev-2" }, false, "stop", "role-select"],
    ["a demotion meanwhile demotes", { ...DEVICE, isCurrentPrimary: false }, true, "demote", "role-select"],
  ])("%s and never reports primary-started", async (_n, next, result, last, state) => {
    const t = await harness({ during: (h) => void (h.current = next) });
    expect(await startAsPrimary(t.ports, true)).toBe(result);
    expect([t.calls.at(-1), t.flow.state, t.saved]).toEqual([last, state, []]);
  });

  it("a new generation given during the start is pushed to the running hub; a failure shows its banner", async () => {
    const t = await harness({ during: (h) => void (h.current = { ...DEVICE, hubGeneration: 3 }) });
    await startAsPrimary(t.ports, false);
    expect(t.calls.at(-1)).toBe("sync 3");
    expect(t.saved).toEqual([{ role: "primary", exposeLan: false }]);
    const f = await harness({ startFails: new Error("Primary el sıkışması başarısız: 401") });
    expect(await startAsPrimary(f.ports, true)).toBe(false);
    expect(f.banners).toEqual(["Primary başlatılamadı: Primary el sıkışması başarısız: 401"]);
  });

  // A second start in the page restarted the hub while the first one's handshake was under way: the first met the
  // restart, showed "Primary başlatılamadı" and moved the page, already on the newer start's screens, to role-select.
  it("an older start whose handshake met a newer start's restart ends quietly, the page staying on the newer start's screens", async () => {
    const t = await harness();
    const native: string[] = [];
    let starts = 0;
    let newerEstablished: () => void = () => undefined;
    const established = new Promise<void>((resolve) => (newerEstablished = resolve));
    const store = new Map<string, string>();
    const primary: PrimaryPorts = {
      terminalId: "dev-1",
      starts: new PrimaryStarts(),
      knownHub: new KnownHub({ store: { read: async (k) => store.get(k) ?? null, write: async (k, v) => void store.set(k, v), remove: async () => undefined }, warn: () => undefined }),
      terminalSecret: async () => "terminal-secret",
      startService: async () => {
        const id = ++starts;
        native.push(`start ${id}`);
        return { ip: "127.0.0.1", port: 5984, name: "n", host_name: "h", backend: "hubd", lan_exposed: true, role: "master", start_id: id };
      },
      stopServices: async (o) => void native.push(`stop ${o?.startId ?? "any"}`),
      open: () => {
        const mine = starts;
        const handshake = async (): Promise<Handshake> => {
          if (mine === 2) return { ok: true, node: "n", dbName: "alldata" };
          await established;
          return { ok: false, reason: "bağlantı kurulamadı", code: "lan_unreachable" };
        };
        return { handshake };
      },
      startCloudSync: async () => undefined,
      primaryStarted: () => void native.push(`session ${starts}`),
    };
    const sessions: PrimarySession[] = [];
    const ports: PrimaryStartPorts<PrimarySession> = {
      ...(t.ports as unknown as PrimaryStartPorts<PrimarySession>),
      startPrimary: (o) => startPrimary(primary, o),
      establishSession: async (s) => {
        sessions.push(s);
        newerEstablished();
      },
    };
    const older = startAsPrimary(ports, true);
    await until(() => starts === 1);
    const newer = await startAsPrimary(ports, true);
    expect([newer, await older]).toEqual([true, true]);
    expect(t.banners).toEqual([]);
    expect(t.flow.state).toBe("primary");
    expect(sessions.map((s) => s.nodeInfo.start_id)).toEqual([2]);
    // Its stop names its own start, which the native side ignores once the newer start's hub runs.
    expect(native).toEqual(["start 1", "start 2", "session 2", "stop 1"]);
  });
});

async function until(done: () => boolean): Promise<void> {
  while (!done()) await new Promise((r) => setTimeout(r, 0));
}
